/*
 * Finds the largest size at which a page draws each image by walking its content with a Walker
 * that tracks the current matrix through q, Q and cm. On each Do of an image, the lengths of the
 * matrix's two axes give its drawn width and height in points. A form starts a nested Walker with
 * the form's matrix and resources. All walkers share one map and keep the maximum for each image
 * object.
 */
#include "tools/pdf/image_placement.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tovu::tools::pdf {

namespace {

// Forms inside forms beyond this are not followed (a loop, or a file made
// to be slow).
constexpr int kMaxFormDepth = 6;

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // |m| applied first, then this one (the "cm" operator's order).
  Matrix After(const Matrix& m) const {
    return {m.a * a + m.b * c,       m.a * b + m.b * d,       m.c * a + m.d * c,
            m.c * b + m.d * d,       m.e * a + m.f * c + e,   m.e * b + m.f * d + f};
  }
};

bool ReadMatrix(const std::vector<QPDFObjectHandle>& values, Matrix* m) {
  // The last six operands are used. If any of them is not a number, |m| stays as it was, so a bad
  // form /Matrix leaves the identity.
  if (values.size() < 6) return false;
  double v[6];
  for (size_t i = 0; i < 6; ++i) {
    QPDFObjectHandle o = values[values.size() - 6 + i];
    if (!o.isNumber()) return false;
    v[i] = o.getNumericValue();
  }
  *m = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

class Walker : public QPDFObjectHandle::ParserCallbacks {
 public:
  Walker(QPDFObjectHandle resources, Matrix ctm, int depth, std::map<QPDFObjGen, ShownSize>* sizes)
      : resources_(resources), ctm_(ctm), depth_(depth), sizes_(sizes) {}

  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    Operator(object.getOperatorValue());
    // Operands belong to one operator only, so they are dropped after each operator.
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  void Operator(const std::string& op) {
    Matrix m;
    if (op == "q") {
      saved_.push_back(ctm_);
    } else if (op == "Q") {
      if (!saved_.empty()) {
        ctm_ = saved_.back();
        saved_.pop_back();
      }
    } else if (op == "cm" && ReadMatrix(operands_, &m)) {
      ctm_ = ctm_.After(m);
    } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
      Draw(operands_.back().getName());
    }
  }

  void Draw(const std::string& name) {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(name);
    if (!x.isStream()) return;
    QPDFObjectHandle dict = x.getDict();
    if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
      ShownSize& s = (*sizes_)[x.getObjGen()];
      // An image fills the unit square, so its edges map to the vectors (a, b) and (c, d). hypot
      // keeps the size under rotation; for example, a=0, b=200, c=-100, d=0 gives 200 by 100.
      s.width = std::max(s.width, std::hypot(ctm_.a, ctm_.b));
      s.height = std::max(s.height, std::hypot(ctm_.c, ctm_.d));
    } else if (dict.getKey("/Subtype").isNameAndEquals("/Form") && depth_ < kMaxFormDepth) {
      Matrix form;
      QPDFObjectHandle matrix = dict.getKey("/Matrix");
      if (matrix.isArray()) ReadMatrix(matrix.getArrayAsVector(), &form);
      QPDFObjectHandle own = dict.getKey("/Resources");
      // The inner walker has its own empty q stack, so a stray Q inside a form cannot pop the
      // page's saved states. The page is depth 0, so at most six nested forms are read.
      Walker inner(own.isDictionary() ? own : resources_, ctm_.After(form), depth_ + 1, sizes_);
      try {
        x.parseAsContents(&inner);
      } catch (const std::exception&) {
        // What was read before the damage counts.
      }
    }
  }

  QPDFObjectHandle resources_;
  Matrix ctm_;
  const int depth_;
  std::map<QPDFObjGen, ShownSize>* sizes_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<Matrix> saved_;
};

}  // namespace

void CollectShownSizes(QPDFPageObjectHelper page, std::map<QPDFObjGen, ShownSize>* sizes) {
  Walker walker(page.getAttribute("/Resources", false), Matrix{}, 0, sizes);
  try {
    page.parseContents(&walker);
  } catch (const std::exception&) {
    // As above: a damaged stream gives what was read.
  }
}

}  // namespace tovu::tools::pdf
