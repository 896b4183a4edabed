// What the service keeps for itself: the data folder (database, request log,
// feedback pictures) is the running user's alone, and so are its own
// settings (service.ini: the password of /admin).
//
// Thread: call from main before the servers start. Errors: false with a
// text naming the path.
#pragma once

#include <string>

namespace tovu::service {

// Makes every file and folder the process creates from now on readable
// only by its user (umask 077), creates |folder| when missing and sets it
// to 0700. An existing folder of another user is refused.
bool PrepareDataFolder(const std::string& folder, std::string* error);

// Sets an existing file to 0600 (files made before the folder was private).
// A missing file is no error.
bool MakeOwnerOnly(const std::string& path, std::string* error);

// The service's settings file below the data folder.
std::string ServiceSettingsPath(const std::string& data_folder);

// The password of /admin from "[admin] password=" of the settings file;
// when the file or the value is missing, a random one is made and written
// there (0600). Empty with |error| when neither works.
std::string LoadOrCreateAdminPassword(const std::string& data_folder, std::string* error);

}  // namespace tovu::service
