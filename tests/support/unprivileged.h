// Running a piece of a test as an unprivileged user, for tests where file
// modes and owners matter: root ignores modes, and CI runs as root.
//
// As root the child drops to uid and gid 65534 (no supplementary groups);
// under any other uid it keeps that uid, which is unprivileged already, so
// the test means the same on a developer's machine.
//
// The child is forked from the calling thread only: call this while the test
// program runs no other threads that the body needs. The child never runs
// the parent's exit handlers.
#pragma once

#include <functional>
#include <string>

namespace tovu::testing {

// The uid the child runs as.
unsigned UnprivilegedUid();

// A fresh folder owned by that uid (mode 0700), reachable by it: the
// sandbox's top folder is made searchable (not readable) for others.
std::string MakeUnprivilegedFolder(const std::string& hint);

// Runs |body| in a forked child as that uid, with HOME, TMPDIR and the XDG
// folders pointing into a fresh folder of its own. Returns |body|'s result
// (the child's exit code, 0..255), or -1 when no child could run as that
// uid.
int RunAsUnprivileged(const std::function<int()>& body);

}  // namespace tovu::testing
