/*
 * Opens inputs with qpdf, writes outputs through the job, and turns every exception from that work
 * into an item result. OpenPdf, WritePdf and CheckCancel throw, and Guard runs a body that calls
 * them and catches what they throw. CheckCancel raises a private CancelledError, and JobProgress
 * also calls it while qpdf writes, so a cancel can stop QPDFWriter::write part way through.
 * JobProgress maps qpdf's 0 to 100 percent onto the job's from..to share of progress.
 */
#include "tools/pdf/qpdf_support.h"

#include <cerrno>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>

namespace tovu::tools::pdf {

namespace {

// Carries nothing and is caught only by Guard, which turns it into the cancelled result.
struct CancelledError {};

class JobProgress : public QPDFWriter::ProgressReporter {
 public:
  JobProgress(const Job& job, double from, double to) : job_(job), from_(from), to_(to) {}
  void reportProgress(int percent) override {
    // Throwing here unwinds out of QPDFWriter::write, through WritePdf, into Guard's catch.
    CheckCancel(job_);
    // Worked example: from 0.5, to 1.0 and percent 40 give 0.5 + 0.5 * 40 / 100 = 0.7.
    job_.Progress(from_ + (to_ - from_) * percent / 100.0);
  }

 private:
  // The reporter lives no longer than the writer local to WritePdf, so the Job it refers to
  // outlives it.
  const Job& job_;
  const double from_;
  const double to_;
};

// "/in/a b.pdf" gives "a b.pdf", and a path with no slash comes back whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CheckCancel(const Job& job) {
  if (job.cancelled()) throw CancelledError();
}

ItemResult Guard(const std::string& path, const Job& job, const std::function<ItemResult()>& body) {
  // A non-empty job password counts as given, so a password error then reads as a wrong password
  // rather than a locked file.
  return Guard(path, job, !job.password().empty(), body);
}

ItemResult Guard(const std::string& path, const Job& job, bool password_given,
                 const std::function<ItemResult()>& body) {
  const std::string name = BaseName(path);
  try {
    return body();
  } catch (const CancelledError&) {
    return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) {
      if (!password_given)
        return ItemResult::Fail(ErrorKind::kLocked, name + " 有打开密码，请输入密码");
      return ItemResult::Fail(ErrorKind::kWrongPassword, name + " 的密码不对");
    }
    // A system-level read error reports only the file name, with no qpdf detail.
    if (e.getErrorCode() == qpdf_e_system)
      return ItemResult::Fail(ErrorKind::kUnreadable, "无法读取 " + name);
    return ItemResult::Fail(ErrorKind::kDamaged, name + " 已损坏，无法打开（" + e.getMessageDetail() + "）");
  } catch (const QPDFSystemError& e) {
    // Errors raised while writing are reported against the job's output folder instead of the
    // input name.
    return WriteFailure(e.getErrno(), job.out_folder());
  } catch (const std::exception& e) {
    return ItemResult::Fail(ErrorKind::kDamaged, name + " 无法处理：" + e.what());
  }
}

std::unique_ptr<QPDF> OpenPdf(const std::string& path, const std::string& password) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  // An empty password goes to qpdf as null, which means no password.
  pdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
  // Force the page tree now, so a broken one fails here and not mid-write.
  PageCount(*pdf);
  return pdf;
}

std::string WritePdf(QPDF& pdf, Job& job, const std::string& stem, ItemResult* failure,
                     const std::function<void(QPDFWriter&)>& configure, double from, double to) {
  // An empty path means NewOutput has already filled |failure|, so nothing is written.
  std::string path = job.NewOutput(stem, ".pdf", failure);
  if (path.empty()) return path;
  QPDFWriter writer(pdf, path.c_str());
  // The writer keeps a generated file ID rather than qpdf's fixed one.
  writer.setStaticID(false);
  // The caller's options are set before the progress reporter is added and before write().
  if (configure) configure(writer);
  writer.registerProgressReporter(std::make_shared<JobProgress>(job, from, to));
  writer.write();
  return path;
}

int PageCount(QPDF& pdf) {
  return static_cast<int>(pdf.getAllPages().size());
}

}  // namespace tovu::tools::pdf
