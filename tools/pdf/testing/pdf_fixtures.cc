#include "tools/pdf/testing/pdf_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cmath>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace tovu::tools::pdf::testing {

namespace {

PopplerDocument* Open(const std::string& path, const std::string& password) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  PopplerDocument* doc =
      poppler_document_new_from_file(uri, password.empty() ? nullptr : password.c_str(), nullptr);
  g_free(uri);
  return doc;
}

}  // namespace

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

void MakePicturePdf(const std::string& path) {
  const int w = 800, h = 600;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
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
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
}

void EncryptPdf(const std::string& in, const std::string& out, const std::string& user,
                const std::string& owner) {
  QPDF pdf;
  pdf.processFile(in.c_str());
  QPDFWriter w(pdf, out.c_str());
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
  bool locked = !doc && error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
  if (doc) g_object_unref(doc);
  if (error) g_error_free(error);
  return locked;
}

std::string PopplerText(const std::string& path, int index, const std::string& password) {
  PopplerDocument* doc = Open(path, password);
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

}  // namespace tovu::tools::pdf::testing
