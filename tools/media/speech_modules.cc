// Tunesmith.exe's speech modules: text to speech with espeak-ng, and the
// recogniser module that says why it has nothing to offer.
#include <stdlib.h>
#include <unistd.h>

#include "tools/frame/child_process.h"
#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/media/media_modules.h"

namespace tovu::tools::media {

namespace {

// Ten minutes, after which RunChild stops espeak-ng.
constexpr int kSpeakTimeoutMs = 10 * 60 * 1000;

// A scratch file removed with the object.
class ScratchFile {
 public:
  // Builds the name from TMPDIR, or /tmp when it is unset or empty, and the suffix; mkstemps fills
  // in the six X's and creates the file. On failure |path_| stays empty and the destructor removes
  // nothing.
  explicit ScratchFile(const std::string& suffix) {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovu-speech-XXXXXX" + suffix;
    int fd = mkstemps(path_.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
      path_.clear();
      return;
    }
    // Only the name is kept; the file is later written by path.
    close(fd);
  }
  ~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ItemResult SpeakRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        const std::string espeak = FindOnPath("espeak-ng");
        if (espeak.empty())
          return ItemResult::Fail(ErrorKind::kMissingRuntime, "缺少运行组件，请安装软件包 espeak-ng");
        const bool mp3 = job.option("format") == "mp3";
        ItemResult failure;
        ScratchFile scratch(".wav");
        // For mp3, espeak-ng writes to the scratch file and the transcode makes the output; for
        // wav it writes straight to the job's output, leaving the scratch file unused.
        std::string wav = mp3 ? scratch.path() : job.NewOutput(OutputStem(input, "语音"), ".wav", &failure);
        // An empty path here for mp3 means the scratch file could not be created, reported from
        // errno against the temp folder.
        if (wav.empty()) return mp3 ? WriteFailure(errno, "临时文件夹") : failure;
        // Mandarin and English voices; the text is UTF-8.
        std::vector<std::string> args = {"-v", job.option("voice") == "en" ? "en" : "cmn",
                                         "-s", job.option("speed"),
                                         "-p", job.option("pitch"),
                                         "-b", "1",
                                         "-w", wav,
                                         "-f", input};
        job.Progress(0.05);
        // Bounded by kSpeakTimeoutMs and stopped when the job's cancel flag is set.
        ChildResult run = RunChild(espeak, args, kSpeakTimeoutMs, job.cancel_flag());
        if (run.end == ChildEnd::kCancelled) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
        // Any end other than a clean exit with code 0 fails, a timeout included.
        if (run.end != ChildEnd::kExited || run.exit_code != 0)
          return ItemResult::Fail(ErrorKind::kFailed, "语音合成失败（espeak-ng 退出码 " +
                                                          std::to_string(run.exit_code) + "）");
        if (!mp3) return ItemResult::Done();
        TranscodeRequest r;
        std::string ext;
        // Fills the container, extension and audio plan for 128k mp3.
        AudioFormatFor("mp3", "128k", 0, &r.format, &ext, &r.audio);
        r.pieces = {{wav}};
        r.need_audio = true;
        // Transcode progress starts at 0.5, after the speech step.
        r.progress_from = 0.5;
        r.path = job.NewOutput(OutputStem(input, "语音"), ext, &failure);
        if (r.path.empty()) return failure;
        // The scratch WAV is removed when this lambda returns, after Transcode has read it.
        return Transcode(r, job);
      },
      job);
}

// Always fails with the missing-runtime kind; the input is only named in the message.
ItemResult RecogniseRun(const std::vector<std::string>& inputs, Job&) {
  return ItemResult::Fail(ErrorKind::kMissingRuntime,
                          "无法识别 " + inputs.front() +
                              "：本机没有可用的中文离线语音识别模型（系统软件源中没有这样的模型包）");
}

}  // namespace

ModuleSpec TextToVoiceModule() {
  ModuleSpec m;
  m.id = "text2voice";
  m.action = "语音";
  m.inputs = {InputKind::kText};
  m.options = {{"voice", "语言", OptionType::kChoice, "zh", 0, 0, {"zh", "en"}, {"中文", "英文"}},
               {"format", "输出格式", OptionType::kChoice, "mp3", 0, 0, {"mp3", "wav"}},
               {"speed", "语速（每分钟字词数）", OptionType::kInteger, "175", 80, 450, {}},
               {"pitch", "音调", OptionType::kInteger, "50", 0, 99, {}}};
  m.run = SpeakRun;
  // Reports espeak-ng as missing when it is not found on PATH, and an empty string otherwise.
  m.missing_runtime = [] { return FindOnPath("espeak-ng").empty() ? std::string("espeak-ng") : std::string(); };
  return m;
}

ModuleSpec AudioToTextModule() {
  ModuleSpec m;
  m.id = "audio2text";
  m.action = "文字";
  m.inputs = {InputKind::kAudio};
  m.run = RecogniseRun;
  m.notice = "离线语音识别需要所说语言的识别模型；本机没有可用的中文模型，暂不能转文字。";
  return m;
}

// The shared mp3 and audio-conversion modules followed by the two speech modules.
ToolProgram TunesmithProgram() {
  return {"Tunesmith.exe",
          "audioconvert",
          "音频转换",
          {ToMp3Module("m4a2mp3"), ToMp3Module("flac2mp3"), AudioConvertModule(), TextToVoiceModule(),
           AudioToTextModule()}};
}

}  // namespace tovu::tools::media
