// Files and folders sealed into one encrypted file with a password.
//
// Layout (version 1), all integers little endian:
//   "TOVUSEAL" | version (1 byte) | Argon2id opslimit (u64) | memlimit in
//   bytes (u64) | salt (16) | key check (16) | stream header (24) |
//   plain chunk size (u32)
// then the chunks of one XChaCha20-Poly1305 secret stream: every chunk
// holds |chunk size| plain bytes except the last, which carries the final
// tag; the header above is the first chunk's additional data, so a changed
// header byte fails like a changed chunk. The key check (a keyed hash under
// a second key from the same Argon2id output) tells a wrong password from
// a damaged file before any chunk is read.
//
// The plain stream is a list of records, names included (relative paths
// with "/", the first part the base name of an input):
//   'D' name-length (u32) name mode (u32)
//   'F' name-length (u32) name mode (u32) size (u64) content
//   'E' (end; nothing may follow it)
//
// Memory stays at two chunk buffers plus Argon2id's working memory
// whatever the size of the input.
//
// Thread: functions are independent and may run on any thread; they block.
// Errors are results; nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovu::tools::files {

enum class SealError {
  kNone,
  kUnreadable,     // an input (or the sealed file) cannot be read
  kWriteFailed,    // the output cannot be written; |error_number| tells why
  kNotSealed,      // not a file of this kind
  kNewerVersion,   // a later version of the layout
  kWrongPassword,
  kDamaged,        // a chunk does not verify, or the records do not parse
  kTruncated,      // ends before the final chunk
  kBadName,        // a stored name would leave the target folder
  kCancelled,
  kNoMemory,       // the key derivation could not get its memory
};

struct SealResult {
  SealError error = SealError::kNone;
  std::string message;  // plain words for the user
  int error_number = 0; // errno behind kUnreadable / kWriteFailed
  int skipped_links = 0;  // symbolic links and special files left out
  uint64_t plain_bytes = 0;  // file content sealed or opened
  std::vector<std::string> top_names;  // first-level entries, in order
  bool ok() const { return error == SealError::kNone; }
};

struct SealCallbacks {
  std::function<bool()> cancelled;          // polled between chunks; may be empty
  std::function<void(double)> progress;     // 0..1; may be empty
};

// Argon2id cost stored in new files: 32 MiB and four passes, so the
// whole run stays well inside 64 MB of memory.
inline constexpr uint64_t kSealOpsLimit = 4;
inline constexpr uint64_t kSealMemLimit = 32ull << 20;
inline constexpr uint32_t kSealChunk = 256 * 1024;

// True when |path| begins with the layout's magic.
bool LooksSealed(const std::string& path);

// Seals |inputs| (files and folders; links inside folders are left out,
// never followed) with |password| into |out_fd| (an empty file open for
// writing). Names are the inputs' base names; two inputs with the same base
// name are an error.
SealResult SealPaths(const std::vector<std::string>& inputs, const std::string& password,
                     int out_fd, const SealCallbacks& callbacks);

// Opens |sealed| with |password| and recreates its entries inside
// |into_folder| (an existing, empty folder of the caller's). With an empty
// |into_folder| every chunk and record is only verified. On failure the
// folder may hold partial entries: the caller removes it.
SealResult OpenSealed(const std::string& sealed, const std::string& password,
                      const std::string& into_folder, const SealCallbacks& callbacks);

}  // namespace tovu::tools::files
