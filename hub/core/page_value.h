// Values that cross the page bridge, kept free of the browser kit so the
// bridge's decisions can be checked without a page.
//
// PageArg: an argument of a page function (text or integer), converted by
// the main window into the kit's values. PageResult: what a bridge function
// answers; the kit adapter turns it into the page's value (undefined, a
// number, a string, an object of strings or an array of such objects).
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tovu::hub {

using PageArg = std::variant<std::u16string, int>;

// Members in order: name, text value.
using PageObject = std::vector<std::pair<std::string, std::u16string>>;

struct PageResult {
  enum class Kind { kUndefined, kNumber, kString, kObject, kArray };
  Kind kind = Kind::kUndefined;
  int number = 0;
  std::u16string text;
  PageObject object;
  std::vector<PageObject> array;

  static PageResult Undefined() { return {}; }
  static PageResult Number(int n) {
    PageResult r;
    r.kind = Kind::kNumber;
    r.number = n;
    return r;
  }
  static PageResult String(std::u16string s) {
    PageResult r;
    r.kind = Kind::kString;
    r.text = std::move(s);
    return r;
  }
  static PageResult Object(PageObject o) {
    PageResult r;
    r.kind = Kind::kObject;
    r.object = std::move(o);
    return r;
  }
  static PageResult Array(std::vector<PageObject> a) {
    PageResult r;
    r.kind = Kind::kArray;
    r.array = std::move(a);
    return r;
  }
  bool operator==(const PageResult&) const = default;
};

// [{"moudle_id": id}, ...] in the given order.
std::vector<PageObject> ModuleIdObjects(const std::vector<std::u16string>& ids);

}  // namespace tovu::hub
