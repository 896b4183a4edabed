/*
 * Builds small test PDFs and pictures with Cairo and qpdf, and reads results back through poppler
 * and gdk-pixbuf so tests can check page counts, text, sizes and pixels. The Cairo makers draw
 * onto a PDF surface and end each page with cairo_show_page. The qpdf makers assemble image
 * XObjects and pages by hand and write them with QPDFWriter. The poppler readers open files
 * through Open and release their page and document before returning. Failures show up as -1,
 * false, an empty result, a marker string or an out-of-range pixel value rather than as errors.
 */
#include "tools/pdf/testing/pdf_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tovu::tools::pdf::testing {

namespace {

// An empty password is passed as null, meaning no password. g_filename_to_uri needs an absolute
// path, and poppler's error details are discarded, so a failure is just a null document.
PopplerDocument* Open(const std::string& path, const std::string& password) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  PopplerDocument* doc =
      poppler_document_new_from_file(uri, password.empty() ? nullptr : password.c_str(), nullptr);
  g_free(uri);
  return doc;
}

}  // namespace

// 595 x 842 points is A4 portrait; each page's label sits with its baseline at (72, 100).
void MakeTextPdf(const std::string& path, int pages, const std::string& prefix) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 1; i <= pages; ++i) {
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 24);
    cairo_move_to(cr, 72, 100);
    cairo_show_text(cr, (prefix + std::to_string(i)).c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void MakePicturePdf(const std::string& path, double scale) {
  const int w = 800, h = 600;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  // A fixed seed makes the pseudo-random noise, 0..23 per channel, identical on every run. The
  // unsigned multiply wraps modulo 2^32.
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      int noise = static_cast<int>((seed >> 16) % 24);
      int r = static_cast<int>(120 + 100 * std::sin(x / 37.0)) + noise;
      int g = static_cast<int>(120 + 100 * std::cos(y / 23.0)) + noise;
      int b = static_cast<int>(120 + 80 * std::sin((x + y) / 51.0)) + noise;
      auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      row[x] = (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
    }
  }
  cairo_surface_mark_dirty(image);
  // The page is w * scale by h * scale points and cairo_scale makes the 800 x 600 picture fill it,
  // so scale 2 gives a 1600 x 1200-point page, about 36 pixels per inch.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w * scale, h * scale);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
}

namespace {

// Without a filter the data is stored raw and must hold exactly w * h * components bytes. The
// image is made indirect so one handle can be shared by several pages.
QPDFObjectHandle ImageStream(QPDF& pdf, int w, int h, const char* space, std::string data,
                             const char* filter) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, std::move(data));
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  if (filter) dict.replaceKey("/Filter", QPDFObjectHandle::newName(filter));
  return pdf.makeIndirectObject(image);
}

void AddImagePage(QPDF& pdf, QPDFObjectHandle a, QPDFObjectHandle b) {
  // Each cm maps the image's unit square to a box: Im1 is 192 x 144 points at (72, 500) and Im2 is
  // 120 x 90 points at (300, 500).
  QPDFObjectHandle page = QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << >> >> >>");
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im1", a);
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im2", b);
  page.replaceKey("/Contents", pdf.makeIndirectObject(QPDFObjectHandle::newStream(
                                   &pdf, "q 192 0 0 144 72 500 cm /Im1 Do Q q 120 0 0 90 300 500 cm /Im2 Do Q")));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

}  // namespace

void MakeTablePdf(const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  // Cairo's y grows downward, so rows at 100, 120 and 140 run down the page, and each x is the
  // left edge of a column's text.
  auto row = [&](double y, std::vector<std::pair<double, const char*>> cells) {
    for (auto& [x, text] : cells) {
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, text);
    }
  };
  row(60, {{200, "Stock list"}});
  row(100, {{72, "Item"}, {250, "Qty"}, {400, "Price"}});
  row(120, {{72, "Apple"}, {250, "3"}, {400, "1,234.50"}});
  row(140, {{72, "Green pear"}, {250, "12"}, {400, "7.25"}});
  cairo_show_page(cr);
  row(100, {{72, "Name"}, {300, "Score"}});
  row(120, {{72, "Lee"}, {300, "95%"}});
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

std::vector<std::pair<int, int>> StoredImageSizes(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::pair<int, int>> sizes;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
      QPDFObjectHandle dict = image.getDict();
      sizes.emplace_back(static_cast<int>(dict.getKey("/Width").getIntValue()),
                         static_cast<int>(dict.getKey("/Height").getIntValue()));
    });
  return sizes;
}

std::string MakeImagesPdf(const std::string& path) {
  std::string rgb;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) rgb += {static_cast<char>(x * 4), static_cast<char>(y * 5), char(200)};
  Pl_Buffer encoded("jpeg");
  // Pl_DCT JPEG-encodes the 64 x 48 RGB rows into the Pl_Buffer; finish flushes the encoder so the
  // buffer holds the complete JPEG.
  Pl_DCT dct("dct", &encoded, 64, 48, 3, JCS_RGB);
  dct.write(reinterpret_cast<const unsigned char*>(rgb.data()), rgb.size());
  dct.finish();
  auto buffer = encoded.getBufferSharedPointer();
  std::string jpeg(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

  std::string small, grey;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) small += {static_cast<char>(6 * x), static_cast<char>(8 * y), char(100)};
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) grey += static_cast<char>(12 * x);

  QPDF pdf;
  pdf.emptyPDF();
  // The same indirect photo goes on both pages, so the file stores the JPEG once.
  QPDFObjectHandle photo = ImageStream(pdf, 64, 48, "/DeviceRGB", jpeg, "/DCTDecode");
  AddImagePage(pdf, photo, ImageStream(pdf, 40, 30, "/DeviceRGB", small, nullptr));
  AddImagePage(pdf, photo, ImageStream(pdf, 20, 10, "/DeviceGray", grey, nullptr));
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return jpeg;
}

void MakeColourPdf(const std::string& path) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 60, 40);
  cairo_t* p = cairo_create(picture);
  for (int x = 0; x < 60; x += 20) {
    // The booleans become 0 or 1, giving red, green and blue stripes, each 20 pixels wide.
    cairo_set_source_rgb(p, x == 0, x == 20, x == 40);
    cairo_rectangle(p, x, 0, 20, 40);
    cairo_fill(p);
  }
  cairo_destroy(p);
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 300);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
  cairo_rectangle(cr, 20, 20, 100, 100);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.9);
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 30);
  cairo_move_to(cr, 140, 80);
  cairo_show_text(cr, "Colour");
  // After the 3x scale the picture lands at (30, 150) points and covers 180 x 120; the nearest
  // filter keeps the stripe edges sharp when enlarged.
  cairo_scale(cr, 3, 3);
  cairo_set_source_surface(cr, picture, 10, 50);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(picture);
}

void MakeSolidPng(const std::string& path, int w, int h, uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  // Splits 0xRRGGBB into three 0..1 channels; the PNG write status is not checked.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

void EncryptPdf(const std::string& in, const std::string& out, const std::string& user,
                const std::string& owner) {
  QPDF pdf;
  pdf.processFile(in.c_str());
  QPDFWriter w(pdf, out.c_str());
  // AES-256 (R6) encryption with every permission flag and full printing allowed, and with the
  // metadata encrypted too.
  w.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true,
                              qpdf_r3p_full, true);
  w.write();
}

int PopplerPages(const std::string& path, const std::string& password) {
  PopplerDocument* doc = Open(path, password);
  if (!doc) return -1;
  int n = poppler_document_get_n_pages(doc);
  g_object_unref(doc);
  return n;
}

bool PopplerNeedsPassword(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  // Only poppler's encrypted error counts as locked; a missing or broken file returns false.
  bool locked = !doc && error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
  if (doc) g_object_unref(doc);
  if (error) g_error_free(error);
  return locked;
}

std::string PopplerText(const std::string& path, int index, const std::string& password) {
  PopplerDocument* doc = Open(path, password);
  // A failed open yields a marker text so that a test comparing page text fails visibly; a missing
  // page yields an empty string.
  if (!doc) return "<no document>";
  PopplerPage* page = poppler_document_get_page(doc, index);
  std::string text;
  if (page) {
    gchar* t = poppler_page_get_text(page);
    text = t ? t : "";
    g_free(t);
    g_object_unref(page);
  }
  g_object_unref(doc);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Opens without a password. A missing page leaves the size at 0 x 0, which reports false.
bool PopplerLandscape(const std::string& path, int index) {
  PopplerDocument* doc = Open(path, "");
  if (!doc) return false;
  PopplerPage* page = poppler_document_get_page(doc, index);
  double w = 0, h = 0;
  if (page) {
    poppler_page_get_size(page, &w, &h);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return w > h;
}

Pixels PopplerRender(const std::string& path, int index, double scale) {
  Pixels out;
  PopplerDocument* doc = Open(path, "");
  if (!doc) return out;
  PopplerPage* page = poppler_document_get_page(doc, index);
  if (page) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    // The sizes are rounded up, so A4 at scale 0.5 (297.5 x 421 points) becomes 298 x 421 pixels.
    // The white fill comes first so areas the page leaves transparent read as white.
    out.width = static_cast<int>(std::ceil(w * scale));
    out.height = static_cast<int>(std::ceil(h * scale));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.width, out.height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < out.height; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      // The mask drops RGB24's unused top byte, leaving 0xRRGGBB.
      for (int x = 0; x < out.width; ++x) out.rgb.push_back(row[x] & 0xffffff);
    }
    cairo_surface_destroy(s);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return out;
}

void PictureSize(const std::string& path, int* w, int* h) {
  *w = *h = 0;
  gdk_pixbuf_get_file_info(path.c_str(), w, h);
}

uint32_t PicturePixel(const std::string& path, int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  // 0xffffffff cannot be an 0xRRGGBB value, so it marks an unreadable file. The caller must pass
  // coordinates inside the picture.
  if (!pixbuf) return 0xffffffff;
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  uint32_t rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  g_object_unref(pixbuf);
  return rgb;
}

}  // namespace tovu::tools::pdf::testing
