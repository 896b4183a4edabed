// What the account service and its sign-in program ("Logon.exe", started
// beside the service for each sign-in window) say to each other over their
// private channel (platform/child_channel.h). The program carries the
// toolkit and the web engine, so the service never maps them and is back at
// its idle size once the window has closed.
//
// One message is one JSON object with a "type":
//   service -> program: "start" (settings, first and once), "take_over"
//     (host window, event id), "quit";
//   program -> service: "open" (the window's handle), "trace" (a [login]
//     line), "signed_in" (the session), "event" (source id, event id),
//     "customer_service", "replaced" (the window), "result" (1, 0 or -1),
//     last.
// A message that does not parse, lacks a field, or does not belong to its
// direction ends that sign-in with 0 on either side.
//
// The "start" message carries the login page key and "signed_in" the
// session token: neither is ever logged, nor put in the program's command
// line or environment.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/session_store.h"

namespace tovu::account {

inline constexpr char kLogonProgram[] = "Logon.exe";

// The sign-in window's settings and what it serves first.
struct LogonStart {
  std::string account_host;  // base address with scheme, no trailing "/"
  std::string machine_number;
  std::string processor_id;
  std::string login_page_key;
  std::string ca_file;
  bool allow_plain_http = false;
  std::string install_folder;  // node.dll comes from there
  std::uint32_t host_window = 0;
  std::u16string event_id;
};

struct LogonMessage {
  enum class Kind {
    // service -> program
    kStart,
    kTakeOver,
    kQuit,
    // program -> service
    kOpen,
    kTrace,
    kSignedIn,
    kEvent,
    kCustomerService,
    kReplaced,
    kResult,
  };
  Kind kind = Kind::kQuit;
  LogonStart start;              // kStart
  std::uint32_t window = 0;      // kTakeOver (the host), kOpen, kReplaced
  std::u16string event_id;       // kTakeOver, kEvent
  std::u16string source_id;      // kEvent
  std::string text;              // kTrace
  Session session;               // kSignedIn
  int result = 0;                // kResult: 1, 0 or -1

  // Whether the program (not the service) sends this kind.
  bool from_program() const { return kind >= Kind::kOpen; }
};

std::string EncodeLogonMessage(const LogonMessage& message);
// nullopt for text that is no message: not a JSON object, an unknown type,
// a missing or mistyped field, a result other than 1, 0 or -1.
std::optional<LogonMessage> DecodeLogonMessage(const std::string& text);

}  // namespace tovu::account
