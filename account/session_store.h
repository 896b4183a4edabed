// The signed-in session of the account service: "main.ini" section
// "UserInfo" (keys "jwt", "userid") and its copy "main.xml" (root "Info",
// children "jwt" and "userid" with the value in attribute "info"), both in
// the service's data folder, both 0600 after every session write (an
// existing "main.ini" of another mode is made 0600 before the token goes in).
//
// Threads: any; callers serialise writers (the service holds its session
// lock).
#pragma once

#include <string>

namespace tovu::account {

struct Session {
  std::string jwt;
  std::string user_id;
  // Signed in: both values present.
  bool signed_in() const { return !jwt.empty() && !user_id.empty(); }
};

// The program's own folder when "main.ini" can be written there, else
// $XDG_DATA_HOME/TovuSoft/TOVU (made 0700). |probe_error| gets why the own
// folder was refused.
std::string ChooseDataFolder(const std::string& program_folder, std::string* probe_error = nullptr);

class SessionStore {
 public:
  explicit SessionStore(std::string data_folder);

  // jwt from "main.ini"; when not empty the user id from there too, else
  // both from "main.xml" (the "info" attributes of every matching element
  // below the top-level elements, concatenated).
  Session Read() const;
  // Writes both files (the session of a sign-in).
  bool Write(const Session& session);
  // Sign-out: empty values in "main.ini", "main.xml" deleted.
  bool Clear();

  const std::string& data_folder() const { return data_folder_; }
  std::string settings_file() const;
  std::string session_copy_file() const;

 private:
  std::string data_folder_;
};

}  // namespace tovu::account
