// The on-disk and on-socket layout of message windows. Internal to msgwin;
// tests and the peer helper use it to forge traffic.
//
// Runtime folder: $XDG_RUNTIME_DIR/TovuSoft (0700, owned by the user).
//   wnd-XXXXXXXX.sock  listening SOCK_SEQPACKET socket of window XXXXXXXX
//   wnd-XXXXXXXX.info  its identity: owner pid, creation order, class, title
//   wnd.seq            handle counter, locked with flock while allocating
//
// Every socket message is one frame: a FrameHeader, then for kWmCopyData the
// cbData bytes. A frame whose length disagrees with its header is malformed
// and ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovu::platform::msgwin_wire {

inline constexpr std::uint32_t kFrameMagic = 0x574D5654;  // "TVMW"
inline constexpr std::uint16_t kFrameVersion = 1;

enum FrameKind : std::uint16_t { kPost = 1, kSend = 2, kReply = 3 };
enum FrameFlags : std::uint32_t { kHasCopyData = 1 };

struct FrameHeader {
  std::uint32_t magic;
  std::uint16_t version;
  std::uint16_t kind;
  std::uint32_t target;  // window handle the frame is for
  std::uint32_t msg;
  std::uint64_t seq;     // matches a reply to its send
  std::uint64_t wparam;
  std::int64_t lparam;   // in a reply: the result
  std::uint64_t copy_data_id;
  std::uint32_t copy_data_size;
  std::uint32_t flags;
};
static_assert(sizeof(FrameHeader) == 56);

// The runtime folder path (not created or checked); empty when no base
// folder is known.
std::string RuntimeFolderPath();
std::string SocketPath(const std::string& folder, std::uint32_t hwnd);
std::string InfoPath(const std::string& folder, std::uint32_t hwnd);

struct WindowInfo {
  std::uint32_t hwnd = 0;
  std::uint32_t pid = 0;
  std::uint64_t order = 0;  // creation order: larger is newer
  std::string class_name;
  std::string title;
};

// The largest cbData a frame carries (kMaxCopyDataBytes of msgwin.h).
inline constexpr std::size_t kMaxFrameData = 64 * 1024;
inline constexpr std::size_t kMaxFrameBytes = sizeof(FrameHeader) + kMaxFrameData;

// One received datagram checked as a frame: magic, version, kind, the
// length against the header, and the data rule (kWmCopyData travels only as
// a send carrying its data; every other frame carries none, so a forged
// lParam is never taken for a pointer). False for a malformed frame, which
// ends the connection.
bool DecodeFrame(const std::uint8_t* bytes, std::size_t size, FrameHeader* header,
                 std::vector<std::uint8_t>* data);

std::string EncodeInfo(const WindowInfo& info);
std::optional<WindowInfo> DecodeInfo(const std::string& bytes);

}  // namespace tovu::platform::msgwin_wire
