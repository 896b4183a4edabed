// Grey PDFs: the colours the page text sets (rg/RG, k/K, and sc/scn in
// RGB and CMYK spaces) are rewritten as grey levels, and colour pictures
// become grey ones. Shadings and annotations keep their colours.
#include <cmath>
#include <cstdlib>
#include <set>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/pdf_images.h"
#include "tools/pdf/qpdf_support.h"

namespace tovu::tools::pdf {

namespace {

// Rec. 601 weights, which sum to 1, so the grey stays in the components' own range: (1, 0, 0)
// gives 0.299, and (255, 255, 255) gives 255.
double Luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Grey from the amount of CMYK ink, capped at full ink: c=1 with m=y=k=0 gives 1 − 0.3 = 0.7,
// k=0.5 alone gives 0.5, and any sum of 1 or more gives black.
double CmykGrey(double c, double m, double y, double k) {
  return 1.0 - std::min(1.0, 0.3 * c + 0.59 * m + 0.11 * y + k);
}

// Rewrites colour operators of one content stream.
class GreyFilter : public QPDFObjectHandle::TokenFilter {
 public:
  explicit GreyFilter(QPDFObjectHandle resources) : resources_(resources) {}

  // Operands (any token that is not a word) are held in pending_ until their operator arrives, so
  // Rewrite can replace them; handleEOF writes whatever is still held at the end.
  void handleToken(const QPDFTokenizer::Token& token) override {
    if (token.getType() != QPDFTokenizer::tt_word) {
      pending_.push_back(token);
      return;
    }
    const std::string op = token.getValue();
    // The operands of an operator that is not rewritten go out unchanged, ahead of it.
    if (!Rewrite(op)) Flush();
    // q and Q save and restore the fill and stroke spaces along with the graphics state, so an sc
    // after Q is read in the space in force before the matching q; a Q with nothing saved is
    // ignored.
    if (op == "q") stack_.push_back(state_);
    if (op == "Q" && !stack_.empty()) {
      state_ = stack_.back();
      stack_.pop_back();
    }
    writeToken(token);
  }

  void handleEOF() override { Flush(); }

 private:
  // kOther covers patterns, separations and any space Resolve cannot place, and their colour
  // operators pass through unchanged.
  enum class Space { kGrey, kRgb, kCmyk, kOther };
  struct State {
    Space fill = Space::kGrey;
    Space stroke = Space::kGrey;
  };

  void Flush() {
    for (const auto& t : pending_) writeToken(t);
    pending_.clear();
  }

  // Names and other tokens that are neither spaces nor comments become NaN so that plain() rejects
  // them, as in "/P1 scn" for a pattern.
  std::vector<double> Numbers() const {
    std::vector<double> out;
    for (const auto& t : pending_) {
      if (t.getType() == QPDFTokenizer::tt_integer || t.getType() == QPDFTokenizer::tt_real)
        out.push_back(std::strtod(t.getValue().c_str(), nullptr));
      else if (t.getType() != QPDFTokenizer::tt_space && t.getType() != QPDFTokenizer::tt_comment)
        out.push_back(NAN);  // a name or anything else: not a plain colour
    }
    return out;
  }

  // Writes "<grey> <op>" in place of the pending operands.
  void Emit(double grey, const char* op) {
    pending_.clear();
    // The grey is clamped to 0..1, written with four digits and put on a new line so it cannot run
    // into earlier output.
    write("\n" + QUtil::double_to_string(std::clamp(grey, 0.0, 1.0), 4) + " ");
    // The caller writes the original operator; |op| replaces it.
    replacement_ = op;
  }

  Space Resolve(const std::string& name) const {
    if (name == "/DeviceRGB" || name == "/CalRGB") return Space::kRgb;
    if (name == "/DeviceCMYK") return Space::kCmyk;
    if (name == "/DeviceGray" || name == "/CalGray") return Space::kGrey;
    // Any other name is looked up in the resources' /ColorSpace dictionary and sorted by ModelOf;
    // no dictionary or no such entry gives kOther.
    QPDFObjectHandle spaces = resources_.isDictionary() ? resources_.getKey("/ColorSpace") : QPDFObjectHandle();
    if (!spaces.isDictionary() || !spaces.hasKey(name)) return Space::kOther;
    ColourModel m = ModelOf(spaces.getKey(name));
    if (m.kind == ColourModel::kRgb) return Space::kRgb;
    if (m.kind == ColourModel::kCmyk) return Space::kCmyk;
    if (m.kind == ColourModel::kGray) return Space::kGrey;
    return Space::kOther;
  }

  // True when the operator was rewritten (its operands are then written).
  bool Rewrite(const std::string& op) {
    // Upper-case operators (RG, K, CS, SC, SCN, G) set the stroke colour, and lower-case ones set
    // the fill colour.
    const bool stroke = !op.empty() && std::isupper(static_cast<unsigned char>(op[0]));
    Space& space = stroke ? state_.stroke : state_.fill;
    std::vector<double> n = Numbers();
    auto plain = [&](size_t count) {
      if (n.size() != count) return false;
      for (double v : n)
        if (std::isnan(v)) return false;
      return true;
    };
    replacement_.clear();
    // For example, "1 0 0 rg" becomes "0.299 g", and the fill space becomes grey.
    if ((op == "rg" || op == "RG") && plain(3)) {
      Emit(Luma(n[0], n[1], n[2]), stroke ? "G" : "g");
      space = Space::kGrey;
    } else if ((op == "k" || op == "K") && plain(4)) {
      Emit(CmykGrey(n[0], n[1], n[2], n[3]), stroke ? "G" : "g");
      space = Space::kGrey;
    } else if (op == "g" || op == "G") {
      space = Space::kGrey;
      return false;
    } else if (op == "cs" || op == "CS") {
      const QPDFTokenizer::Token* name = nullptr;
      for (const auto& t : pending_)
        if (t.getType() == QPDFTokenizer::tt_name) name = &t;
      space = name ? Resolve(name->getValue()) : Space::kOther;
      // An RGB or CMYK space is written as /DeviceGray while state_ keeps the original kind, so
      // later sc/scn operators still carry three or four numbers, and the next branch turns them
      // into the single grey that the written space expects.
      if (space != Space::kRgb && space != Space::kCmyk) return false;
      pending_.clear();
      write("\n/DeviceGray ");
    } else if ((op == "sc" || op == "scn" || op == "SC" || op == "SCN") &&
               ((space == Space::kRgb && plain(3)) || (space == Space::kCmyk && plain(4)))) {
      Emit(space == Space::kRgb ? Luma(n[0], n[1], n[2]) : CmykGrey(n[0], n[1], n[2], n[3]),
           op.c_str());
    } else {
      return false;
    }
    // Only Emit sets replacement_; after a cs nothing is written here, and its own token follows
    // from handleToken.
    if (!replacement_.empty()) {
      write(replacement_);
      skip_next_ = true;
    }
    return true;
  }

  // writeToken of the original operator is skipped after an Emit.
  void writeToken(const QPDFTokenizer::Token& t) {
    // The flag is cleared by the next word token, which is the operator that led to the Emit.
    if (skip_next_ && t.getType() == QPDFTokenizer::tt_word) {
      skip_next_ = false;
      return;
    }
    TokenFilter::writeToken(t);
  }

  mutable QPDFObjectHandle resources_;
  std::vector<QPDFTokenizer::Token> pending_;
  State state_;
  std::vector<State> stack_;
  std::string replacement_;
  bool skip_next_ = false;
};

// Turns a colour picture grey in place; greys and masks are left alone.
void GreyImage(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  // A stencil mask has no colour of its own and is painted in the current fill colour, which the
  // content filter already turns grey.
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return;
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  ColourModel model = ModelOf(cs);
  if (model.kind == ColourModel::kIndexed) {
    // Only the palette changes.
    std::string grey;
    // Each RGB palette triple gives one grey byte, so two entries (six bytes) give a two-byte
    // lookup string; the new space keeps the original hival, array item 2.
    for (size_t i = 0; i + 2 < model.palette.size(); i += 3)
      grey.push_back(static_cast<char>(std::lround(
          Luma(model.palette[i], model.palette[i + 1], model.palette[i + 2]))));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Indexed /DeviceGray " +
                                                           cs.getArrayItem(2).unparse() + "]"));
    dict.getKey("/ColorSpace").appendItem(QPDFObjectHandle::newString(grey));
    return;
  }
  if (model.kind != ColourModel::kRgb && model.kind != ColourModel::kCmyk) return;
  RgbImage rgb;
  // An image that does not decode keeps its colour.
  if (!DecodeImage(image, qpdf_dl_all, &rgb)) return;
  auto grey = std::make_shared<Buffer>(static_cast<size_t>(rgb.width) * rgb.height);
  unsigned char* out = grey->getBuffer();
  for (size_t i = 0; i < grey->getSize(); ++i)
    out[i] = static_cast<unsigned char>(std::lround(Luma(rgb.rgb[i * 3], rgb.rgb[i * 3 + 1], rgb.rgb[i * 3 + 2])));
  QPDFObjectHandle filter = dict.getKey("/Filter");
  // Only a single DCTDecode filter counts as JPEG; any other filter chain ends up stored
  // unfiltered.
  const bool jpeg = filter.isNameAndEquals("/DCTDecode") ||
                    (filter.isArray() && filter.getArrayNItems() == 1 &&
                     filter.getArrayItem(0).isNameAndEquals("/DCTDecode"));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // /Decode is dropped and the depth set to 8 because the new samples are plain 0–255 greys,
  // whatever the source used.
  dict.removeKey("/Decode");
  if (jpeg) {
    Pl_Buffer encoded("grey jpeg");
    // One component in greyscale, matching the /DeviceGray space set above.
    Pl_DCT dct("dct", &encoded, static_cast<JDIMENSION>(rgb.width), static_cast<JDIMENSION>(rgb.height), 1,
               JCS_GRAYSCALE);
    dct.write(out, grey->getSize());
    dct.finish();
    image.replaceStreamData(encoded.getBufferSharedPointer(), QPDFObjectHandle::newName("/DCTDecode"),
                            QPDFObjectHandle::newNull());
  } else {
    // Stored unfiltered here; the writer compresses it.
    image.replaceStreamData(grey, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
}

ItemResult BlackWhite(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    // Objects already handled, so an image or form shared by several pages is converted or given a
    // filter only once.
    std::set<QPDFObjGen> seen;
    for (size_t i = 0; i < pages.size(); ++i) {
      CheckCancel(job);
      QPDFPageObjectHelper& page = pages[i];
      // Inline images become XObjects so that the walk below reaches them.
      page.externalizeInlineImages();
      // The token filter runs as the content is written out, so each page only registers one here.
      page.addContentTokenFilter(
          std::make_shared<GreyFilter>(page.getAttribute("/Resources", false)));
      // The walk is recursive, so images inside form XObjects are reached too, and each form's own
      // content gets a filter that uses the form's resources.
      page.forEachXObject(true, [&](QPDFObjectHandle& obj, QPDFObjectHandle&, const std::string&) {
        if (!seen.insert(obj.getObjGen()).second) return;
        if (obj.isImage()) {
          GreyImage(obj);
        } else if (obj.isFormXObject()) {
          obj.addTokenFilter(std::make_shared<GreyFilter>(obj.getDict().getKey("/Resources")));
        }
      });
      // The page pass fills the first half of the progress and writing fills the second: after 2
      // of 4 pages it shows 0.25.
      job.Progress(0.5 * static_cast<double>(i + 1) / static_cast<double>(pages.size()));
    }
    ItemResult failure;
    auto configure = [](QPDFWriter& w) { w.setDecodeLevel(qpdf_dl_generalized); };
    // An empty path means the write failed, and failure holds the result to return.
    if (WritePdf(*pdf, job, OutputStem(input, "黑白"), &failure, configure, 0.5, 1.0).empty())
      return failure;
    return ItemResult::Done();
  });
}

}  // namespace

// Registers the tool with one PDF input; its output stem carries the "黑白" suffix.
ModuleSpec BlackWhiteModule() {
  ModuleSpec m;
  m.id = "pdfblackwhite";
  m.action = "黑白";
  m.inputs = {InputKind::kPdf};
  m.run = BlackWhite;
  return m;
}

}  // namespace tovu::tools::pdf
