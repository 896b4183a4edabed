#include "platform/msgwin/msgwin_wire.h"

#include "platform/msgwin/msgwin.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovu::platform::msgwin_wire {
namespace {

constexpr char kInfoMagic[4] = {'T', 'V', 'W', 'I'};
constexpr std::uint32_t kInfoVersion = 1;
// Titles are short in practice; the cap keeps a corrupt file from costing
// much.
constexpr std::uint32_t kMaxInfoText = 16 * 1024;

void PutU32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* v) {
    if (bytes_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
      *v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U64(std::uint64_t* v) {
    std::uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
  }
  bool Text(std::string* s) {
    std::uint32_t len;
    if (!U32(&len) || len > kMaxInfoText || bytes_.size() - pos_ < len) return false;
    s->assign(bytes_, pos_, len);
    pos_ += len;
    return true;
  }
  bool Skip(std::size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

static_assert(kMaxFrameData == kMaxCopyDataBytes);

bool DecodeFrame(const std::uint8_t* bytes, std::size_t size, FrameHeader* header,
                 std::vector<std::uint8_t>* data) {
  if (size < sizeof(FrameHeader) || size > kMaxFrameBytes) return false;
  FrameHeader& h = *header;
  std::memcpy(&h, bytes, sizeof(h));
  if (h.magic != kFrameMagic || h.version != kFrameVersion || h.kind < kPost || h.kind > kReply ||
      h.copy_data_size > kMaxFrameData || size != sizeof(h) + h.copy_data_size) {
    return false;
  }
  const bool has_data = (h.flags & kHasCopyData) != 0;
  const bool copy_data = h.kind != kReply && h.msg == kWmCopyData;
  if (has_data != copy_data || (copy_data && h.kind != kSend) ||
      (!has_data && h.copy_data_size != 0)) {
    return false;
  }
  data->assign(bytes + sizeof(h), bytes + size);
  return true;
}

std::string RuntimeFolderPath() {
  // The environment first, so that tests and sandboxes stay hermetic.
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  std::string base = env && *env ? env : g_get_user_runtime_dir();
  if (base.empty()) return {};
  return base + "/TovuSoft";
}

std::string SocketPath(const std::string& folder, std::uint32_t hwnd) {
  char name[32];
  std::snprintf(name, sizeof(name), "/wnd-%08x.sock", hwnd);
  return folder + name;
}

std::string InfoPath(const std::string& folder, std::uint32_t hwnd) {
  char name[32];
  std::snprintf(name, sizeof(name), "/wnd-%08x.info", hwnd);
  return folder + name;
}

std::string EncodeInfo(const WindowInfo& info) {
  std::string out(kInfoMagic, sizeof(kInfoMagic));
  PutU32(&out, kInfoVersion);
  PutU32(&out, info.hwnd);
  PutU32(&out, info.pid);
  PutU64(&out, info.order);
  PutU32(&out, static_cast<std::uint32_t>(info.class_name.size()));
  out += info.class_name;
  PutU32(&out, static_cast<std::uint32_t>(info.title.size()));
  out += info.title;
  return out;
}

std::optional<WindowInfo> DecodeInfo(const std::string& bytes) {
  if (bytes.size() < sizeof(kInfoMagic) || std::memcmp(bytes.data(), kInfoMagic, 4) != 0)
    return std::nullopt;
  Reader reader(bytes);
  reader.Skip(4);
  WindowInfo info;
  std::uint32_t version;
  if (!reader.U32(&version) || version != kInfoVersion || !reader.U32(&info.hwnd) ||
      !reader.U32(&info.pid) || !reader.U64(&info.order) || !reader.Text(&info.class_name) ||
      !reader.Text(&info.title) || !reader.AtEnd() || info.hwnd == 0) {
    return std::nullopt;
  }
  return info;
}

}  // namespace tovu::platform::msgwin_wire
