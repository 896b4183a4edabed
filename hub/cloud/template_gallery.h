// The template gallery ("muban"): the list and detail requests to the web
// service, their parse, the pictures stored below the page folder, and the
// JSON texts the page's "pptmodulelist" and "pptmoduleinfo" receive.
//
// Pictures land in <install folder>/webfront/muban/<id>/ (covers) and
// <install folder>/webfront/muban/<id>/detail/ (detail pictures) under the
// plain last component of their URL; a picture that cannot be fetched keeps
// its URL in the JSON. Only http and https picture URLs are fetched, and
// only PNG, JPEG, GIF and WebP files (by their first bytes) of at most
// kMaxTemplatePictureBytes are stored. Storing a list removes the folders
// of templates it no longer names.
//
// Contract: free functions, thread-safe (no shared state), nothing throws.
// The network ones block; the hub calls them on a request worker.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

inline constexpr char kTemplateListPath[] = "/api/v2/tovu/muban/list";
inline constexpr char kTemplateDetailPath[] = "/api/v2/tovu/muban/detail";
inline constexpr char kTemplateListBody[] = "soft=tovu";

// What a web host may make the hub hold or store. Entries beyond a count
// are dropped in the order the answer lists them; a longer answer or a
// larger picture is not taken at all.
inline constexpr size_t kMaxTemplatesPerList = 100;      // list, and recommendations of a detail
inline constexpr size_t kMaxPicturesPerTemplate = 20;    // detail pictures
inline constexpr size_t kMaxTemplatePictureBytes = 8u << 20;
inline constexpr size_t kMaxTemplateAnswerBytes = 2u << 20;

struct TemplateSummary {
  int id = 0;
  std::string name;
  std::string num;
  std::string cover;  // URL, or a page-relative path once stored
};

// Ordered by ascending id, each id once.
using TemplateList = std::map<int, TemplateSummary>;

struct TemplateDetail {
  int id = 0;
  std::string name;
  std::string cover;
  std::vector<std::string> images;  // array order
  std::string num;
  std::string downloadurl;
  std::string code;
  TemplateList recommends;
};

// Parse of the service's UTF-8 answers. A missing member reads as 0 or "";
// arrays are read only when they are arrays; of two entries with the same
// id the first is kept. std::nullopt when the text is not JSON with an
// object root, and (detail) when "data" is not an object: the service sends
// no data for a refused or unknown template.
std::optional<TemplateList> ParseTemplateList(std::string_view text);
std::optional<TemplateDetail> ParseTemplateDetail(std::string_view text);

// Compact one-line JSON for the page; ids as decimal strings.
std::string TemplateListJson(const TemplateList& list);
std::string TemplateDetailJson(const TemplateDetail& detail);

// "application/x-www-form-urlencoded" value: unreserved characters stay,
// space and everything else become %XX.
std::string FormEncode(std::string_view value);
// "soft=tovu&id=<id>&jwt=<token, form-encoded>".
std::string TemplateDetailBody(int id, std::string_view session_token);

// The URL with every path component percent-encoded from its UTF-8 form
// (unreserved characters stay); scheme and authority are kept as they are.
std::string EncodePictureUrl(std::string_view url);

// The file name a picture is stored under: the last path component of the
// URL (query and fragment dropped). A name that is empty, "." or "..",
// holds a separator, a colon or a control character, or is longer than 200
// bytes is replaced by "picture<fallback_index>".
std::string PictureFileName(std::string_view url, int fallback_index);

// Fetches |url| into |file|: true on a 200 answer written completely. The
// download goes to a temporary file renamed at the end.
using PictureFetcher = std::function<bool(const std::string& url, const std::string& file)>;

struct GalleryFolders {
  std::string install_folder;
  std::string Gallery() const;                // <install>/webfront/muban
  std::string TemplateFolder(int id) const;   // .../muban/<id>
  std::string DetailFolder(int id) const;     // .../muban/<id>/detail
};

// Stores the covers of |list| and replaces each stored one by
// "muban/<id>/<file>", then removes the template folders (named by a
// number) of ids |list| does not hold. False when the gallery folder
// cannot be made.
bool StoreListPictures(const GalleryFolders& folders, const PictureFetcher& fetch,
                       TemplateList* list);
// Stores the detail's pictures ("muban/<id>/detail/<file>"), its cover and
// the covers of its recommendations. False (with the log line of the
// folder that failed) when a folder cannot be made.
bool StoreDetailPictures(const GalleryFolders& folders, const PictureFetcher& fetch,
                         TemplateDetail* detail);

// The real fetcher: libcurl, 30000 ms, TLS verified (|ca_file|, empty: the
// system's CAs), http and https only, redirects followed within those; a
// body over kMaxTemplatePictureBytes ends the transfer, and one that is no
// picture is not kept.
bool FetchPicture(const std::string& url, const std::string& file, const std::string& ca_file);

struct ServicePostResult {
  long response_code = 0;  // 0 when no response arrived
  bool handle_failed = false;
  std::string body;
};

// POST |body| to |url| with the header lines of the cloud document request,
// 30000 ms, TLS verified. An answer over kMaxTemplateAnswerBytes ends the
// transfer (response code 0). |cancelled| (may be empty) ends the transfer when
// it returns true.
ServicePostResult PostToService(const std::string& url, const std::string& body,
                                const std::string& ca_file,
                                const std::function<bool()>& cancelled,
                                const std::function<void(std::string_view)>& on_request = {});

}  // namespace tovu::hub
