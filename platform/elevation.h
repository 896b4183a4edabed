// Whether the process runs with administrator rights ("admin style"). On
// Linux an effective user id of 0 counts as administrator.
#pragma once

namespace tovu::platform {

bool RunsAsAdministrator();

}  // namespace tovu::platform
