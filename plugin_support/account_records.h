// The account protocol between the suite's processes and the account
// service: message codes, record layouts and how a receiver reads a record.
// Shared by Plexinfo.dll (client side) and Brisvane.exe (service side).
//
// Every request and answer is one kWmCopyData sent (never posted) with
// wParam = the sender's own window and dwData = the code. Integers and
// window handles are 32-bit little-endian; texts are GBK, zero-terminated
// inside their fixed fields. A receiver copies min(cbData, buffer) bytes
// into a zero-filled buffer of the size below and reads the record there,
// so a short record reads as zero-filled and a long one is cut.
//
// Threads: plain data and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::account {

// Class names of the service window (window name: the processor identifier).
inline constexpr char kServiceClass[] = "tovuvip";
inline constexpr char kAdminServiceClass[] = "tovuAdminvip";
// Client reply windows: this prefix + the plug-in name, window name "STATIC".
inline constexpr char kReplyClassPrefix[] = "{1014495A-AA46-418D-8DE3-B337D584AE80}";
inline constexpr char kReplyWindowName[] = "STATIC";
// The sign-in window of the service, and what a newer request sends it.
inline constexpr char kLoginWindowClass[] = "LoginWnd";
inline constexpr std::uint32_t kLoginReplacedMessage = 0x400 + 94;

enum Code : std::uint32_t {
  kCodeLogin = 0,
  kCodeShowInfo = 1,
  kCodeIsLogin = 4,
  kCodeLoginOut = 7,
  kCodeClientPassword = 9,
};

// Transmitted sizes and receive buffers.
inline constexpr std::size_t kLoginRequestBytes = 120;
inline constexpr std::size_t kLoginRequestBuffer = 168;
inline constexpr std::size_t kLoginAnswerBytes = 158;
inline constexpr std::size_t kLoginReplacedAnswerBytes = 20;
inline constexpr std::size_t kLoginAnswerBuffer = 168;
inline constexpr std::size_t kShowInfoBytes = 4124;
inline constexpr std::size_t kShowInfoBuffer = 5100;
inline constexpr std::size_t kIsLoginBytes = 9;
inline constexpr std::size_t kIsLoginRequestBuffer = 100;
inline constexpr std::size_t kIsLoginAnswerBuffer = 50;
inline constexpr std::size_t kLoginOutBytes = 12;
inline constexpr std::size_t kLoginOutBuffer = 50;
inline constexpr std::size_t kClientPasswordBytes = 208;
inline constexpr std::size_t kClientPasswordBuffer = 260;

#pragma pack(push, 1)

// Sign-in request (120 bytes of it travel) and sign-in result (158 bytes).
struct UserLogin {
  std::uint32_t host_window;   // 0: the requester's main window (may be 0)
  std::uint32_t window;        // 4: request: the reply window; answer: 0
  std::int32_t result;         // 8: answer: the sign-in window's result
  char product[30];            // 12: "tovu"
  char text[108];              // 42: the caller's text, copied back unchanged
  char padding[2];             // 150
};

// Account summary (answer code 1; the request carries the reply window at 0).
struct TOVUShowInfo {
  std::uint32_t zero;          // 0
  char user_id[20];            // 4: empty when nobody is signed in
  char details[4096];          // 24: sent empty
};

struct IsLoginRecord {
  std::uint32_t window;        // 0: request: reply window; answer: 0
  std::uint8_t flag;           // 4: request: 0; answer: 1 when signed in
};

struct LoginOutRecord {
  std::uint32_t result;        // 0: request: 0; answer: 1 when signing out started
  std::uint32_t window;        // 4: the reply window
};

struct ClientPasswordRecord {
  char password[100];          // 0: answer: the stored client password
  char new_password[100];      // 100: request: the new one, empty to read
  std::uint32_t window;        // 200: request: the reply window
  std::uint32_t unused;        // 204
};

#pragma pack(pop)

static_assert(sizeof(UserLogin) == 152);
static_assert(offsetof(UserLogin, host_window) == 0);
static_assert(offsetof(UserLogin, window) == 4);
static_assert(offsetof(UserLogin, result) == 8);
static_assert(offsetof(UserLogin, product) == 12);
static_assert(offsetof(UserLogin, text) == 42);
static_assert(offsetof(UserLogin, padding) == 150);
static_assert(sizeof(TOVUShowInfo) == 4120);
static_assert(offsetof(TOVUShowInfo, user_id) == 4);
static_assert(offsetof(TOVUShowInfo, details) == 24);
static_assert(offsetof(IsLoginRecord, flag) == 4);
static_assert(offsetof(LoginOutRecord, window) == 4);
static_assert(sizeof(ClientPasswordRecord) == kClientPasswordBytes);
static_assert(offsetof(ClientPasswordRecord, new_password) == 100);
static_assert(offsetof(ClientPasswordRecord, window) == 200);
static_assert(kLoginRequestBytes <= sizeof(UserLogin) && kLoginAnswerBytes <= kLoginAnswerBuffer);
static_assert(sizeof(TOVUShowInfo) + 4 == kShowInfoBytes);

// What a receiver with a |buffer|-byte buffer reads: the first
// min(size, buffer) bytes of |data|, then zeros up to |buffer| bytes.
std::vector<unsigned char> ReceiveBuffer(const void* data, std::size_t size, std::size_t buffer);

// The record |T| at the start of a receive buffer (zeros past its end).
template <typename T>
T RecordFrom(const std::vector<unsigned char>& buffer) {
  T record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, buffer.data(), std::min(sizeof record, buffer.size()));
  return record;
}

// The bytes of |record| to transmit: its first |size| bytes, zero-extended
// when |size| is larger than the record.
template <typename T>
std::vector<unsigned char> Transmit(const T& record, std::size_t size) {
  std::vector<unsigned char> out(size, 0);
  std::memcpy(out.data(), &record, std::min(sizeof record, size));
  return out;
}

// Copies |gbk| into a fixed field, cut to leave room for the terminator.
void SetField(char* field, std::size_t field_size, std::string_view gbk);
template <std::size_t N>
void SetField(char (&field)[N], std::string_view gbk) {
  SetField(field, N, gbk);
}

// The text of a fixed field up to its first zero (or its whole size).
std::string GetField(const char* field, std::size_t field_size);
template <std::size_t N>
std::string GetField(const char (&field)[N]) {
  return GetField(field, N);
}

}  // namespace tovu::account
