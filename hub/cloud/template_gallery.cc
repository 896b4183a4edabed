#include "hub/cloud/template_gallery.h"

#include "common/json_text.h"

#include <curl/curl.h>
#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "hub/cloud/curl_global.h"
#include "hub/cloud/picture_bytes.h"
#include "hub/core/hub_log.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;

// Gives nullopt both for text that is not JSON and for a root that is not an object, such as
// "[1,2]".
std::optional<Json::Value> ParseObject(std::string_view text) {
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) return std::nullopt;
  return root;
}

// A missing member, a member that is not a string, or a non-object argument reads as "", so
// {"name":7} gives an empty name.
std::string Str(const Json::Value& object, const char* key) {
  if (!object.isObject()) return {};
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

// Only a JSON integer is taken; a string such as "3" or a missing member reads as 0.
int Int(const Json::Value& object, const char* key) {
  if (!object.isObject()) return 0;
  const Json::Value& v = object[key];
  return v.isInt() ? v.asInt() : 0;
}

// Returns a reference to one static empty array when the member is absent or not an array, so
// callers can loop over the result without a check.
const Json::Value& Array(const Json::Value& object, const char* key) {
  static const Json::Value kEmpty(Json::arrayValue);
  if (!object.isObject()) return kEmpty;
  const Json::Value& v = object[key];
  return v.isArray() ? v : kEmpty;
}

// The cap counts kept entries, so duplicates do not use it up. With 3000 entries listed as ids
// 3000 down to 1, the loop stops after ids 3000…2901, and the map begins at 2901.
TemplateList ReadSummaries(const Json::Value& array) {
  TemplateList list;
  for (const Json::Value& e : array) {
    if (list.size() >= kMaxTemplatesPerList) break;
    TemplateSummary t{Int(e, "id"), Str(e, "name"), Str(e, "num"), Str(e, "cover")};
    list.emplace(t.id, std::move(t));  // the first of an id stays
  }
  return list;
}

// A template folder's name: the decimal id as TemplateFolder writes it.
bool IsTemplateFolderName(const std::string& name) {
  if (name.empty() || name.size() > 11) return false;
  size_t i = name[0] == '-' ? 1 : 0;
  if (i == name.size()) return false;
  for (; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Collects the folders to remove first and removes them afterwards, so the directory iteration is
// never changed underneath itself. An error while listing ends the scan quietly, and removal
// errors are ignored.
void RemoveUnlisted(const GalleryFolders& folders, const TemplateList& list) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folders.Gallery(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsTemplateFolderName(name)) continue;
    bool listed = false;
    for (const auto& [id, t] : list) listed = listed || std::to_string(id) == name;
    if (!listed) gone.push_back(it->path());
  }
  // remove_all takes a link itself, never what it points to.
  for (const fs::path& path : gone) fs::remove_all(path, ec);
}

// Counts the bytes written so WriteFile can stop at kMaxTemplatePictureBytes even when the server
// declares no length.
struct CappedFile {
  std::ofstream* out;
  size_t written = 0;
};

// Keys come out in jsoncpp's sorted member order ("cover", "id", "name", "num"), the order the
// tests expect.
Json::Value SummaryJson(const TemplateSummary& t) {
  Json::Value v(Json::objectValue);
  v["id"] = std::to_string(t.id);
  v["name"] = t.name;
  v["num"] = t.num;
  v["cover"] = t.cover;
  return v;
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, v);
}

// The RFC 3986 unreserved set: letters, digits and "-", "_", ".", "~".
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Each byte outside the unreserved set becomes "%" plus two uppercase hex digits, and a space
// becomes "%20", never "+". For example "+" (0x2B) gives "%2B", and each UTF-8 byte of "封" gets
// its own escape.
std::string PercentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// True when the folder already existed as well; a file at |path| makes create_directories fail and
// is_directory false.
bool MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

// Fetches |url| into |folder| and returns the page path |prefix| + file
// name, or the URL when the picture could not be stored.
std::string StorePicture(const PictureFetcher& fetch, const std::string& url,
                         const std::string& folder, const std::string& prefix, int index) {
  // An empty URL stays empty and the fetcher is not called. The fetcher gets the encoded URL,
  // while the file name comes from the raw URL, so it stays UTF-8 on disk.
  if (url.empty()) return url;
  const std::string name = PictureFileName(url, index);
  if (!fetch(EncodePictureUrl(url), folder + "/" + name)) return url;
  return prefix + name;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Returning less than given ends the transfer.
  if (body->size() + size * count > kMaxTemplateAnswerBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

size_t WriteFile(char* data, size_t size, size_t count, void* user) {
  auto* file = static_cast<CappedFile*>(user);
  // The same cap applies to pictures. The stream is also checked after each write, so a disk error
  // ends the transfer too.
  if (file->written + size * count > kMaxTemplatePictureBytes) return 0;
  file->out->write(data, static_cast<std::streamsize>(size * count));
  file->written += size * count;
  return *file->out ? size * count : 0;
}

// A file shorter than 12 bytes is judged only on the bytes that were read (gcount), so an empty
// file gets no kind.
bool IsStoredPicture(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  return PictureKindOf(std::string_view(head, static_cast<size_t>(in.gcount()))) !=
         PictureKind::kNone;
}

// Installed only when |cancelled| is non-empty. A nonzero return makes libcurl abort the transfer,
// which PostToService then treats like any other failed transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancelled = static_cast<const std::function<bool()>*>(user);
  return (*cancelled && (*cancelled)()) ? 1 : 0;
}

// Passes on only the outgoing header and data blocks, that is the request the hub sent; answers
// and info text are dropped. libcurl requires the 0 return.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* observer = static_cast<const std::function<void(std::string_view)>*>(user);
  if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT)
    (*observer)(std::string_view(data, size));
  return 0;
}

void SetCommonOptions(CURL* curl, const std::string& url, const std::string& ca_file) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
}

}  // namespace

// Only bad JSON fails. A root without "data" or "data.list" gives an empty list, so {"code":500}
// reaches the page as "[]".
std::optional<TemplateList> ParseTemplateList(std::string_view text) {
  std::optional<Json::Value> root = ParseObject(text);
  if (!root) return std::nullopt;
  const Json::Value& data = (*root)["data"];
  return ReadSummaries(Array(data, "list"));
}

// Unlike the list, a detail without an object "data" is nullopt. A non-string image keeps its
// place as "", so [url,7,url] becomes [url,"",url], and at most kMaxPicturesPerTemplate images are
// read.
std::optional<TemplateDetail> ParseTemplateDetail(std::string_view text) {
  std::optional<Json::Value> root = ParseObject(text);
  if (!root) return std::nullopt;
  const Json::Value& data = (*root)["data"];
  if (!data.isObject()) return std::nullopt;
  TemplateDetail d;
  d.id = Int(data, "id");
  d.name = Str(data, "name");
  d.cover = Str(data, "cover");
  for (const Json::Value& image : Array(data, "images")) {
    if (d.images.size() >= kMaxPicturesPerTemplate) break;
    d.images.push_back(image.isString() ? image.asString() : std::string());
  }
  d.num = Str(data, "num");
  d.downloadurl = Str(data, "downloadurl");
  d.code = Str(data, "code");
  d.recommends = ReadSummaries(Array(data, "recommends"));
  return d;
}

// The map's order makes the array come out by ascending id, whatever order the answer used.
std::string TemplateListJson(const TemplateList& list) {
  Json::Value array(Json::arrayValue);
  for (const auto& [id, t] : list) array.append(SummaryJson(t));
  return Compact(array);
}

std::string TemplateDetailJson(const TemplateDetail& d) {
  Json::Value v(Json::objectValue);
  v["id"] = std::to_string(d.id);
  v["name"] = d.name;
  v["cover"] = d.cover;
  // The arrays are set explicitly so that an empty images or recommends member is written as []
  // rather than null.
  v["images"] = Json::Value(Json::arrayValue);
  for (const std::string& image : d.images) v["images"].append(image);
  v["num"] = d.num;
  v["downloadurl"] = d.downloadurl;
  v["code"] = d.code;
  v["recommends"] = Json::Value(Json::arrayValue);
  for (const auto& [id, t] : d.recommends) v["recommends"].append(SummaryJson(t));
  return Compact(v);
}

std::string FormEncode(std::string_view value) { return PercentEncode(value); }

// The token is encoded, so "&" or "=" inside it cannot add fields: "a&id=1&jwt=b" stays inside
// jwt. An empty token leaves the body ending in "jwt=".
std::string TemplateDetailBody(int id, std::string_view session_token) {
  return "soft=tovu&id=" + std::to_string(id) + "&jwt=" + FormEncode(session_token);
}

std::string EncodePictureUrl(std::string_view url) {
  // Scheme and authority stay: a port's colon is no path character.
  size_t path_start = 0;
  // With a scheme, the path begins at the first "/" after "://"; without one, at the first "/". A
  // URL with no path comes back unchanged.
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    path_start = url.find('/', scheme + 3);
    if (path_start == std::string_view::npos) return std::string(url);
  } else {
    path_start = url.find('/');
    if (path_start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, path_start));
  std::string_view rest = url.substr(path_start + 1);
  for (;;) {
    size_t slash = rest.find('/');
    out += '/';
    out += PercentEncode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string PictureFileName(std::string_view url, int fallback_index) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // A name becomes the fallback if it is empty, "." or "..", longer than 200 bytes, or holds a
  // control byte, DEL, a backslash, a colon or a slash; "c:evil" and "..\\..\\evil.png" both take
  // the fallback.
  bool safe = !name.empty() && name != "." && name != ".." && name.size() <= 200;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '/') safe = false;
  if (safe) return std::string(name);
  return "picture" + std::to_string(fallback_index);
}

std::string GalleryFolders::Gallery() const { return install_folder + "/webfront/muban"; }
std::string GalleryFolders::TemplateFolder(int id) const {
  return Gallery() + "/" + std::to_string(id);
}
std::string GalleryFolders::DetailFolder(int id) const { return TemplateFolder(id) + "/detail"; }

bool StoreListPictures(const GalleryFolders& folders, const PictureFetcher& fetch,
                       TemplateList* list) {
  // A template whose folder cannot be made keeps its cover URL, and the call still returns true.
  // Pruning runs after storing, and because every listed id still counts as listed, that
  // template's folder is not pruned.
  if (!MakeFolder(folders.Gallery())) return false;
  for (auto& [id, t] : *list) {
    if (!MakeFolder(folders.TemplateFolder(id))) continue;
    t.cover = StorePicture(fetch, t.cover, folders.TemplateFolder(id),
                           "muban/" + std::to_string(id) + "/", 0);
  }
  RemoveUnlisted(folders, *list);
  return true;
}

// The gallery, template and detail folders are made in order, and the first one that fails ends
// the call, so no picture is fetched then. Detail images fall back to picture1, picture2… by
// position. Two URLs with the same file name, such as "d1.png" and "d1.png?v=2", land at the same
// path, and the later one overwrites the earlier. A recommendation whose folder cannot be made
// keeps its URL. Nothing is pruned here.
bool StoreDetailPictures(const GalleryFolders& folders, const PictureFetcher& fetch,
                         TemplateDetail* d) {
  if (!MakeFolder(folders.Gallery())) {
    HUB_LOG("MainWnd") << "NtyMubanDetail create dir error";
    return false;
  }
  if (!MakeFolder(folders.TemplateFolder(d->id))) {
    HUB_LOG("MainWnd") << "NtyMubanDetail create child dir error";
    return false;
  }
  if (!MakeFolder(folders.DetailFolder(d->id))) {
    HUB_LOG("MainWnd") << "NtyMubanDetail create child child dir error";
    return false;
  }
  const std::string id = std::to_string(d->id);
  for (size_t i = 0; i < d->images.size(); ++i)
    d->images[i] = StorePicture(fetch, d->images[i], folders.DetailFolder(d->id),
                                "muban/" + id + "/detail/", static_cast<int>(i) + 1);
  d->cover = StorePicture(fetch, d->cover, folders.TemplateFolder(d->id), "muban/" + id + "/", 0);
  for (auto& [rid, t] : d->recommends) {
    if (!MakeFolder(folders.TemplateFolder(rid))) continue;
    t.cover = StorePicture(fetch, t.cover, folders.TemplateFolder(rid),
                           "muban/" + std::to_string(rid) + "/", 0);
  }
  return true;
}

bool FetchPicture(const std::string& url, const std::string& file, const std::string& ca_file) {
  CURL* curl = EnsureCurlGlobalInit() ? curl_easy_init() : nullptr;
  if (!curl) return false;
  const std::string partial = file + ".part";
  bool ok = false;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (out) {
      CappedFile capped{&out};
      SetCommonOptions(curl, url, ca_file);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFile);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &capped);
      // A declared length over the cap ends it before any byte.
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(kMaxTemplatePictureBytes));
      long code = 0;
      // With redirects followed, the response code is that of the final answer; any other code
      // than 200, or any curl error including the size cap, fails the call.
      ok = curl_easy_perform(curl) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
      out.close();
      // close() flushes the file, so a failed last write still turns the result false here.
      ok = ok && out;
    }
  }
  curl_easy_cleanup(curl);
  std::error_code ec;
  // The kind is checked after a complete 200 transfer, so an SVG or HTML page served with 200 is
  // removed instead of stored.
  if (ok && !IsStoredPicture(partial)) {
    HUB_LOG("getcloudinfo") << "template picture is no picture: " << url;
    ok = false;
  }
  if (ok) {
    fs::rename(partial, file, ec);
    ok = !ec;
  }
  // After any failure only the ".part" file is removed; an existing |file| is replaced only by a
  // successful rename.
  if (!ok) fs::remove(partial, ec);
  return ok;
}

// libcurl does not copy CURLOPT_POSTFIELDS, and the callbacks get the addresses of |cancelled| and
// |on_request|; all of these live until perform returns within this call.
ServicePostResult PostToService(const std::string& url, const std::string& body,
                                const std::string& ca_file,
                                const std::function<bool()>& cancelled,
                                const std::function<void(std::string_view)>& on_request) {
  ServicePostResult result;
  CURL* curl = EnsureCurlGlobalInit() ? curl_easy_init() : nullptr;
  if (!curl) {
    std::fputs("curl init failed\n", stderr);
    result.handle_failed = true;
    return result;
  }
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept:application/json",
                           "Content-Type:application/x-www-form-urlencoded", "charset:utf-8"})
    headers = curl_slist_append(headers, line);
  SetCommonOptions(curl, url, ca_file);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxTemplateAnswerBytes));
  if (on_request) {
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &on_request);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  }
  if (cancelled) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
  }
  long code = 0;
  // A transfer error, the answer cap, a cancel or a failed response-code lookup all give code 0
  // with an empty body. An HTTP error answer such as 404 completes normally and keeps its code and
  // body.
  if (curl_easy_perform(curl) != CURLE_OK ||
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
    code = 0;
    result.body.clear();  // a cut answer is no answer
  }
  result.response_code = code;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace tovu::hub
