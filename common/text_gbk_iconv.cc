// GBK conversions on Linux: glibc's iconv, code page 936.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/text.h"

namespace tovu {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// iconv_t is not thread-safe, and opening one per call would dominate short
// conversions: converters are leased from a small pool per direction. (Not
// thread_local: that would put them in the dynamic TLS of every library
// that links this code, which the leak checker cannot walk reliably.)
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
    return cd_;
  }

 private:
  iconv_t cd_;
};

class ConverterPool {
 public:
  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}

  // Returns a converter to the pool when it goes out of scope.
  class Lease {
   public:
    Lease(ConverterPool* pool, std::unique_ptr<Converter> c) : pool_(pool), c_(std::move(c)) {}
    ~Lease() { pool_->Return(std::move(c_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Converter& operator*() { return *c_; }

   private:
    ConverterPool* pool_;
    std::unique_ptr<Converter> c_;
  };

  Lease Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<Converter> c = std::move(free_.back());
        free_.pop_back();
        return Lease(this, std::move(c));
      }
    }
    return Lease(this, std::make_unique<Converter>(to_, from_));
  }

 private:
  void Return(std::unique_ptr<Converter> c) {
    std::lock_guard<std::mutex> lock(mu_);
    if (c->ok()) free_.push_back(std::move(c));
  }

  const char* to_;
  const char* from_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Converter>> free_;
};

// CP936 rather than plain GBK: it is the Windows code page (0x80 is the euro).
// The pools live until the process ends.
ConverterPool& ToGbk() {
  static ConverterPool* pool = new ConverterPool("CP936", "UTF-16LE");
  return *pool;
}
ConverterPool& FromGbk() {
  static ConverterPool* pool = new ConverterPool("UTF-16LE", "CP936");
  return *pool;
}

}  // namespace

namespace {

// Runs |in| through a pooled converter. Where the target cannot hold a
// character, |on_failure| appends a stand-in to the output and returns how
// many input bytes to step over; in the stop mode the conversion ends there.
// Nullopt when the converter cannot be opened.
template <typename OnFailure>
std::optional<std::string> Convert(ConverterPool& pool, std::string in, GbkMode mode,
                                   bool* complete, OnFailure on_failure) {
  if (complete) *complete = true;
  ConverterPool::Lease lease = pool.Acquire();
  Converter& conv = *lease;
  if (!conv.ok()) {
    if (complete) *complete = false;
    return std::nullopt;
  }
  iconv_t cd = conv.get();
  std::string out;
  char buf[512];
  char* src = in.data();
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ (no form in the target) or EINVAL (a sequence cut at the end).
    if (complete) *complete = false;
    if (mode == GbkMode::kStopAtFirstFailure) break;
    const size_t skip = std::min(left, on_failure(static_cast<size_t>(src - in.data()), &out));
    src += skip;
    left -= skip;
  }
  return out;
}

}  // namespace

std::string Utf16ToGbk(std::u16string_view s, GbkMode mode, bool* complete) {
  std::string in;
  in.reserve(s.size() * 2);
  for (char16_t c : s) {
    in.push_back(static_cast<char>(c & 0xFF));
    in.push_back(static_cast<char>(c >> 8));
  }
  std::optional<std::string> out =
      Convert(ToGbk(), std::move(in), mode, complete, [&s](size_t offset, std::string* out) {
        out->push_back('?');
        const size_t unit = offset / 2;
        const bool pair = unit + 1 < s.size() && IsHighSurrogate(s[unit]) &&
                          IsLowSurrogate(s[unit + 1]);
        return size_t{pair ? 4u : 2u};
      });
  return out.value_or(std::string());
}

std::u16string GbkToUtf16(std::string_view s, GbkMode mode, bool* complete) {
  std::optional<std::string> bytes =
      Convert(FromGbk(), std::string(s), mode, complete, [](size_t, std::string* out) {
        out->push_back(static_cast<char>(kReplacement & 0xFF));
        out->push_back(static_cast<char>(kReplacement >> 8));
        return size_t{1};  // resynchronise on the next byte
      });
  std::u16string out;
  if (!bytes) return out;
  out.reserve(bytes->size() / 2);
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    out.push_back(static_cast<char16_t>(
        static_cast<unsigned char>((*bytes)[i]) |
        (static_cast<unsigned char>((*bytes)[i + 1]) << 8)));
  }
  return out;
}

}  // namespace tovu
