/*
 * Joins one or more pieces (time ranges of media files) into a single output file, where the
 * picture and the sound are each copied packet by packet, re-encoded through a libavfilter chain,
 * or dropped, and an extra audio input may be mixed in. Transcoder::Run measures the pieces and
 * calls RunPiece for each in order; RunPiece reads packets and hands them to CopyPacket or
 * DecodePacket. Decoded frames pass through a per-piece graph from BuildGraph, and Pull re-times
 * the filtered frames onto the output timeline before Encode writes them. Prepare writes the
 * header only once each encoded stream has its encoder, so until then frames and packets queue in
 * Out::waiting and Out::waiting_packets. base_ (where the piece starts in the source) and
 * piece_offset_ (where it starts in the output) are shared by all of these steps.
 */
#include "tools/media/transcode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "tools/media/av_support.h"

namespace tovu::tools::media {

namespace {

// A filter graph and its endpoint filters; the three contexts belong to |graph| and stay valid
// only while it lives.
struct Graph {
  GraphPtr graph;
  AVFilterContext* src = nullptr;
  AVFilterContext* extra = nullptr;  // second audio input, when the chain mixes
  AVFilterContext* sink = nullptr;
};

std::string LayoutText(const AVChannelLayout& layout) {
  // Zero-filled, so if describing fails the result is an empty string; longer descriptions are cut
  // at 127 characters.
  char text[128] = {};
  av_channel_layout_describe(&layout, text, sizeof(text));
  return text;
}

// Source filter arguments for decoded frames of |dec| in |tb|.
std::string SourceArgs(const AVCodecContext* dec, AVRational tb, AVRational rate) {
  // snprintf cuts anything past 511 characters instead of overrunning the buffer.
  char args[512];
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
    // A numerator of 0 means the decoder does not know the pixel shape; square pixels (1/1) are
    // assumed instead.
    AVRational sar = dec->sample_aspect_ratio.num ? dec->sample_aspect_ratio : AVRational{1, 1};
    snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             dec->width, dec->height, dec->pix_fmt, tb.num, tb.den, sar.num, sar.den);
    std::string s = args;
    // Only a known rate is passed on, e.g. {30000, 1001} appends ":frame_rate=30000/1001"; {0, 1}
    // adds nothing.
    if (rate.num > 0 && rate.den > 0)
      s += ":frame_rate=" + std::to_string(rate.num) + "/" + std::to_string(rate.den);
    return s;
  }
  AVChannelLayout layout;
  // A layout with no named order gets the default one for its channel count (2 channels becomes
  // stereo), so the source gets a layout it can describe by name.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, dec->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&layout, &dec->ch_layout);
  snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
           tb.num, tb.den, dec->sample_rate, av_get_sample_fmt_name(dec->sample_fmt),
           LayoutText(layout).c_str());
  // Releases whatever the default or the copy allocated for |layout|; the text was already built
  // from it.
  av_channel_layout_uninit(&layout);
  return args;
}

// One entry of a list of open pads, pad 0, with its own copy of |name|; the list is freed with
// avfilter_inout_free.
AVFilterInOut* InOut(const char* name, AVFilterContext* ctx, AVFilterInOut* next) {
  AVFilterInOut* io = avfilter_inout_alloc();
  io->name = av_strdup(name);
  io->filter_ctx = ctx;
  io->pad_idx = 0;
  io->next = next;
  return io;
}

// Builds src -> |pre| -> |chain| -> sink (and extra -> chain when
// |extra_dec|); |pre| is a plain chain the module's chain sees as [in].
int BuildGraph(const AVCodecContext* dec, AVRational tb, AVRational rate, const std::string& pre,
               const std::string& chain, const AVCodecContext* extra_dec, AVRational extra_tb, Graph* g) {
  // Resetting drops any graph held before, together with its filters.
  g->graph.reset(avfilter_graph_alloc());
  if (!g->graph) return AVERROR(ENOMEM);
  const bool video = dec->codec_type == AVMEDIA_TYPE_VIDEO;
  int ret = avfilter_graph_create_filter(&g->src, avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                         "main", SourceArgs(dec, tb, rate).c_str(), nullptr,
                                         g->graph.get());
  if (ret < 0) return ret;
  // A second audio source only when mixing; the module's chain reaches it by the label [extra].
  if (extra_dec) {
    ret = avfilter_graph_create_filter(&g->extra, avfilter_get_by_name("abuffer"), "extra",
                                       SourceArgs(extra_dec, extra_tb, {0, 1}).c_str(), nullptr,
                                       g->graph.get());
    if (ret < 0) return ret;
  }
  // The sink takes no format options: the format and aformat filters that StartChain appends
  // decide what it receives.
  ret = avfilter_graph_create_filter(&g->sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                     "out", nullptr, nullptr, g->graph.get());
  if (ret < 0) return ret;
  AVFilterContext* head = g->src;
  int head_pad = 0;
  if (!pre.empty()) {
    // Parsed alone, |pre|'s last pad stays open: the module's chain starts there.
    AVFilterInOut* open_out = InOut("in", g->src, nullptr);
    AVFilterInOut* open_in = nullptr;
    // The source is offered as the open output [in]; an unlabelled |pre| links to it.
    ret = avfilter_graph_parse_ptr(g->graph.get(), pre.c_str(), &open_in, &open_out, nullptr);
    // After parsing, exactly one open output (the end of |pre|) and no open input must remain;
    // anything else is treated as invalid input.
    if (ret >= 0 && (!open_out || open_out->next || open_in)) ret = AVERROR(EINVAL);
    if (ret >= 0) {
      head = open_out->filter_ctx;
      head_pad = open_out->pad_idx;
    }
    avfilter_inout_free(&open_in);
    avfilter_inout_free(&open_out);
    if (ret < 0) return ret;
  }
  // The module's chain sees the end of |pre| (or the source itself) as [in], the extra source as
  // [extra] and the sink as [out].
  AVFilterInOut* outputs = InOut("in", head, extra_dec ? InOut("extra", g->extra, nullptr) : nullptr);
  // Set after InOut, which always uses pad 0; the end of |pre| may be another pad.
  outputs->pad_idx = head_pad;
  AVFilterInOut* inputs = InOut("out", g->sink, nullptr);
  // An empty chain becomes a pass-through filter, so the source still reaches the sink.
  const std::string text = chain.empty() ? (video ? "null" : "anull") : chain;
  ret = avfilter_graph_parse_ptr(g->graph.get(), text.c_str(), &inputs, &outputs, nullptr);
  // Both lists are freed whether or not parsing succeeded.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (ret < 0) return ret;
  // Configuring settles the formats; only after it can OpenEncoder read size, format and rate from
  // the sink.
  return avfilter_graph_config(g->graph.get(), nullptr);
}

// Filters that turn a picture stored sideways (a phone's display matrix)
// upright, as players show it; empty when it is stored upright.
std::string UprightChain(const AVStream* st) {
  // Any turn other than 90, 180 or 270, 0 included, needs no filter.
  switch (UprightTurn(st)) {
    case 90: return "transpose=clock";
    case 180: return "hflip,vflip";
    case 270: return "transpose=cclock";
    default: return {};
  }
}

// Joins two filter chains with a comma and skips empty ones: Join("", "b") is "b", Join("a", "b")
// is "a,b".
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "," + b;
}

// A decoder for stream |index| of |ic|.
CodecPtr OpenDecoder(AVFormatContext* ic, int index, int* error) {
  // On a null result |*error| holds a negative AVERROR; callers read it only then.
  const AVStream* st = ic->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  CodecPtr dec(avcodec_alloc_context3(codec));
  if (!codec || !dec) {
    *error = AVERROR_DECODER_NOT_FOUND;
    return nullptr;
  }
  if ((*error = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0) return nullptr;
  // Decoded timestamps stay in the stream's time base, the base DecodePacket uses to turn them
  // into seconds.
  dec->pkt_timebase = st->time_base;
  // Used later as the buffer source's frame rate, as the length of a frame without a duration, and
  // as OpenEncoder's fallback rate.
  dec->framerate = av_guess_frame_rate(ic, const_cast<AVStream*>(st), nullptr);
  if ((*error = avcodec_open2(dec.get(), codec, nullptr)) < 0) return nullptr;
  return dec;
}

// The extra audio input: decoded ahead of the main audio, looped or ended.
class ExtraAudio {
 public:
  // Opens |path|, picks its audio stream and opens a decoder; on failure fills |*failure| and
  // returns a negative code.
  int Open(const std::string& path, bool loop, ItemResult* failure) {
    loop_ = loop;
    ic_ = OpenMedia(path, failure);
    if (!ic_) return AVERROR_INVALIDDATA;
    index_ = AudioStream(ic_.get());
    if (index_ < 0) {
      *failure = ItemResult::Fail(ErrorKind::kWrongType, path + " 里没有声音");
      return AVERROR_INVALIDDATA;
    }
    int error = 0;
    dec_ = OpenDecoder(ic_.get(), index_, &error);
    if (!dec_) *failure = AvFailure(error, path);
    return dec_ ? 0 : error;
  }
  const AVCodecContext* decoder() const { return dec_.get(); }
  // Only valid after Open succeeded.
  AVRational time_base() const { return ic_->streams[index_]->time_base; }

  // Feeds |src| until its input reaches |until| seconds (or ends).
  int FeedUntil(AVFilterContext* src, double until) {
    PacketPtr pkt = NewPacket();
    FramePtr frame = NewFrame();
    const AVRational tb = time_base();
    while (!ended_ && fed_ < until) {
      int ret = av_read_frame(ic_.get(), pkt.get());
      if (ret < 0) {
        // End of file: the decoder is drained so the round's last samples reach the chain.
        avcodec_send_packet(dec_.get(), nullptr);
        Drain(src, frame.get(), tb);
        // Loops only if the round just ended produced sound; a round that yields nothing would
        // otherwise repeat forever.
        if (loop_ && fed_ > offset_) {
          // Next round: later timestamps, from the start again.
          offset_ = fed_;
          // The drained decoder must be reset before it accepts packets from the start again.
          avcodec_flush_buffers(dec_.get());
          // If seeking back fails, looping stops and the next read ends the input.
          if (av_seek_frame(ic_.get(), index_, 0, AVSEEK_FLAG_BACKWARD) < 0) loop_ = false;
          continue;
        }
        ended_ = true;
        // A null frame marks the end of the extra source; the chain goes on with the main input
        // alone.
        return av_buffersrc_add_frame(src, nullptr);
      }
      // Packets of other streams are dropped without decoding.
      if (pkt->stream_index == index_) avcodec_send_packet(dec_.get(), pkt.get());
      av_packet_unref(pkt.get());
      if ((ret = Drain(src, frame.get(), tb)) < 0) return ret;
    }
    return 0;
  }

 private:
  // Hands every frame the decoder has ready to |src| and returns the first error from the source.
  int Drain(AVFilterContext* src, AVFrame* frame, AVRational tb) {
    while (avcodec_receive_frame(dec_.get(), frame) >= 0) {
      int64_t pts = frame->best_effort_timestamp;
      // A frame without a timestamp follows right after the one before it.
      if (pts == AV_NOPTS_VALUE) pts = next_;
      double t = pts * av_q2d(tb);
      // Frames of later rounds are shifted by the round's start: with tb 1/44100 and |offset_|
      // 5.0, pts grows by 220500.
      frame->pts = pts + static_cast<int64_t>(std::llround(offset_ / av_q2d(tb)));
      double end = t + static_cast<double>(frame->nb_samples) / frame->sample_rate;
      next_ = pts + av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, tb);
      fed_ = offset_ + end;
      int ret = av_buffersrc_add_frame(src, frame);
      av_frame_unref(frame);
      if (ret < 0) return ret;
    }
    return 0;
  }

  InputPtr ic_;
  CodecPtr dec_;
  int index_ = -1;
  bool loop_ = false;
  bool ended_ = false;
  double fed_ = 0;       // seconds handed to the chain so far
  double offset_ = 0;    // start of the current round
  // Expected pts of the next frame in the source time base, used when a frame has no timestamp.
  int64_t next_ = 0;
};

// Runs one TranscodeRequest into one output file; Run is called once per instance.
class Transcoder {
 public:
  Transcoder(const TranscodeRequest& r, Job& job) : r_(r), job_(job) {}

  // Lengths first, for progress: pieces [2 s, 7 s] and [0 s, end] of a 10 s file give 5 and 10 s,
  // 15 s in all.
  ItemResult Run() {
    InitMedia();
    for (const Piece& p : r_.pieces) {
      double d = 0;
      ItemResult failure;
      if (p.end >= 0) {
        d = p.end - p.start;
      } else if (!MediaDuration(p.path, &d, &failure)) {
        return failure;
      } else {
        d -= p.start;
      }
      // A start past the end gives a negative length, counted as 0.
      lengths_.push_back(std::max(0.0, d));
      total_ += std::max(0.0, d);
    }
    for (size_t i = 0; i < r_.pieces.size(); ++i) {
      ItemResult result = RunPiece(i);
      if (!result.ok()) return result;
      done_ += lengths_[i];
    }
    // No piece produced anything, so the header never got written and there is nothing to finish.
    if (!header_written_) return ItemResult::Fail(ErrorKind::kBadInput, "所选范围内没有内容");
    for (Out* o : {&video_, &audio_}) {
      if (o->enc) {
        // A null frame drains the encoder; AVERROR_EOF only means it had been drained already.
        int ret = Encode(*o, nullptr);
        if (ret < 0 && ret != AVERROR_EOF) return AvFailure(ret, r_.path);
      }
    }
    // Completes the file's index and trailing data; needs the header written before.
    int ret = av_write_trailer(oc_.get());
    if (ret < 0) return AvFailure(ret, r_.path);
    oc_.reset();  // closes the file: write errors show here at the latest
    return ItemResult::Done();
  }

 private:
  // An output stream and, when encoding, its encoder.
  struct Out {
    // Made by Prepare; stays null when the output has no such stream, and WriteCopied then drops
    // packets.
    AVStream* st = nullptr;
    CodecPtr enc;
    // The minimum marks that nothing has been encoded yet; Pull uses it for audio.
    int64_t last_pts = std::numeric_limits<int64_t>::min();  // encoder time base
    // Where the next frame is expected in the encoder time base: the last pts plus 1 for video,
    // plus its sample count for audio.
    int64_t next_pts = 0;
    int64_t offset = 0;      // this piece's start, encoder time base
    double end_seconds = 0;  // end of the output so far
    // Copy streams: last dts written, output time base.
    int64_t last_dts = std::numeric_limits<int64_t>::min();
    // What reached the stream before the header could be written (the
    // other stream's encoder was not open yet): frames, or packets with
    // their source time base.
    std::vector<FramePtr> waiting;
    std::vector<std::pair<PacketPtr, AVRational>> waiting_packets;
  };
  // A stream of the current piece.
  struct In {
    // -1 when the stream is dropped or missing in this piece; its packets are then skipped.
    int index = -1;
    const StreamPlan* plan = nullptr;
    Out* out = nullptr;
    CodecPtr dec;
    // Built anew for each piece, lazily, by StartChain.
    Graph graph;
    // Set once the stream has passed the piece's end; later packets for it are ignored.
    bool done = false;
    // End of what reached the chain (source time base, piece-relative), so
    // the chain knows how long the last frame lasts.
    int64_t end_pts = AV_NOPTS_VALUE;
    // A video without sound getting an extra track: silence stands in for
    // its own sound (|dec| then only describes the samples made).
    bool silent = false;
    int64_t silence_next = 0;  // samples made so far
  };

  ItemResult RunPiece(size_t i) {
    const Piece& piece = r_.pieces[i];
    current_piece_ = i;
    ItemResult failure;
    InputPtr ic = OpenMedia(piece.path, &failure);
    if (!ic) return failure;
    In v, a;
    // The need checks below look at the file itself, whatever the stream's mode.
    v.index = r_.video.mode == StreamMode::kDrop ? -1 : VideoStream(ic.get());
    a.index = r_.audio.mode == StreamMode::kDrop ? -1 : AudioStream(ic.get());
    if (r_.need_video && VideoStream(ic.get()) < 0)
      return ItemResult::Fail(ErrorKind::kWrongType, piece.path + " 里没有视频画面");
    if (r_.need_audio && AudioStream(ic.get()) < 0)
      return ItemResult::Fail(ErrorKind::kWrongType, piece.path + " 里没有声音");
    v.plan = &r_.video;
    a.plan = &r_.audio;
    v.out = &video_;
    a.out = &audio_;
    // After the first piece only the streams the output has take part.
    if (header_written_) {
      if (!video_.st) v.index = -1;
      if (!audio_.st) a.index = -1;
    }
    // Only encoded streams need decoders; copied streams pass packets through unchanged.
    for (In* in : {&v, &a}) {
      if (in->index < 0 || in->plan->mode != StreamMode::kEncode) continue;
      int ret = 0;
      in->dec = OpenDecoder(ic.get(), in->index, &ret);
      if (!in->dec) return AvFailure(ret, piece.path);
    }
    // Only before the header: a file with no sound, extra audio asked for and audio encoded gets a
    // silent track of 48 kHz stereo float samples for the extra input to be mixed into.
    if (a.index < 0 && v.index >= 0 && !r_.extra_audio.empty() && r_.audio.mode == StreamMode::kEncode &&
        !header_written_) {
      a.silent = true;
      // A context that is never opened as a decoder; it only describes the silent samples to
      // SourceArgs and FeedSilence.
      a.dec.reset(avcodec_alloc_context3(nullptr));
      a.dec->codec_type = AVMEDIA_TYPE_AUDIO;
      a.dec->sample_rate = 48000;
      a.dec->sample_fmt = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_default(&a.dec->ch_layout, 2);
      // Its encoder opens before the picture's, so the output gets both.
      ItemResult r = StartChain(ic.get(), a);
      if (!r.ok()) return r;
    }
    if (piece.start > 0) {
      // Seconds to AV_TIME_BASE units, as stream -1 expects: a 12.5 s start becomes 12500000.
      int64_t ts = static_cast<int64_t>(piece.start * AV_TIME_BASE);
      // The key frame at or before the start; exact cuts decode up to it.
      avformat_seek_file(ic.get(), -1, std::numeric_limits<int64_t>::min(), ts, ts, 0);
    }
    // With only encoded streams, base_ is the asked start; a copied stream sets it from its first
    // kept packet in CopyPacket, and DecodePacket drops frames until then so both streams line up.
    const bool copies = (v.index >= 0 && r_.video.mode == StreamMode::kCopy) ||
                        (a.index >= 0 && r_.audio.mode == StreamMode::kCopy);
    base_known_ = !copies;
    base_ = piece.start;

    PacketPtr pkt = NewPacket();
    FramePtr frame = NewFrame();
    // The piece ends when each used stream is done, or at the end of the file.
    auto active = [&] { return (v.index >= 0 && !v.done) || (a.index >= 0 && !a.done); };
    while (active()) {
      if (job_.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      int ret = av_read_frame(ic.get(), pkt.get());
      if (ret == AVERROR_EOF) break;
      if (ret < 0) return AvFailure(ret, piece.path);
      // Packets of streams this piece does not use fall through and are only unreferenced.
      In* in = pkt->stream_index == v.index ? &v : pkt->stream_index == a.index ? &a : nullptr;
      if (in && !in->done) {
        ItemResult r = in->plan->mode == StreamMode::kCopy ? CopyPacket(ic.get(), *in, piece, pkt.get())
                                                           : DecodePacket(ic.get(), *in, piece, pkt.get(),
                                                                          frame.get());
        // After each picture packet, silence is made up to where the picture has reached, so the
        // silent track keeps pace.
        if (r.ok() && a.silent && in == &v) r = FeedSilence(a, Reached(ic.get(), v));
        if (!r.ok()) return r;
      }
      av_packet_unref(pkt.get());
    }
    // Flush what the decoders and chains still hold.
    for (In* in : {&v, &a}) {
      if (!in->dec) continue;
      // A null packet puts the decoder into draining; the silent track is topped up to the
      // picture's end instead.
      ItemResult r = in->silent ? FeedSilence(*in, Reached(ic.get(), v))
                                : DecodePacket(ic.get(), *in, piece, nullptr, frame.get());
      if (!r.ok()) return r;
      if (in->graph.src) {
        // The extra input may have ended already; the chain's end follows the main one.
        if (in->graph.extra) (void)!av_buffersrc_add_frame(in->graph.extra, nullptr);
        // Closing at |end_pts| tells the chain how long the last frame lasts; a plain null frame
        // is used when no end is known.
        int ret = in->end_pts == AV_NOPTS_VALUE ? av_buffersrc_add_frame(in->graph.src, nullptr)
                                                : av_buffersrc_close(in->graph.src, in->end_pts, 0);
        if (ret < 0) return AvFailure(ret, piece.path);
        if ((ret = Pull(*in)) < 0) return AvFailure(ret, r_.path);
      }
    }
    // A stream that produced nothing in any piece does not hold the other
    // back; until the last piece a later one may still bring it.
    if (!header_written_ && i + 1 == r_.pieces.size() && (video_.enc || audio_.enc || video_.waiting_packets.size() ||
                             audio_.waiting_packets.size())) {
      ItemResult r = Prepare(ic.get(), true);
      if (!r.ok()) return r;
    }
    // The next piece starts where this one's picture ended (its sound is
    // cut to the piece; a copied stream may run a packet longer).
    double end = video_.st ? video_.end_seconds : audio_.end_seconds;
    for (Out* o : {&video_, &audio_})
      if (o->enc) o->offset = static_cast<int64_t>(std::ceil(end / av_q2d(o->enc->time_base) - 1e-6));
    // Read by WriteCopied and Reached during the next piece.
    piece_offset_ = end;
    return ItemResult::Done();
  }

  // Maps overall progress into [progress_from, progress_to]: lengths 5 and 10 s, first piece done,
  // t 2.5 s gives 7.5 / 15 = 0.5.
  void ReportProgress(size_t piece, double t) {
    if (total_ <= 0) return;
    double f = (done_ + std::clamp(t, 0.0, lengths_[piece])) / total_;
    job_.Progress(r_.progress_from + (r_.progress_to - r_.progress_from) * f);
  }

  // Packet time in seconds (dts, else pts); NaN when it has neither.
  static double PacketSeconds(const AVPacket* pkt, AVRational tb, bool use_pts) {
    // With |use_pts| the pts comes first, then the dts; without it the dts comes first, then the
    // pts.
    int64_t ts = use_pts && pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    return ts == AV_NOPTS_VALUE ? std::nan("") : ts * av_q2d(tb);
  }

  ItemResult CopyPacket(AVFormatContext* ic, In& in, const Piece& piece, AVPacket* pkt) {
    const AVStream* ist = ic->streams[in.index];
    double t = PacketSeconds(pkt, ist->time_base, true);
    // Packets with no time are skipped, not written.
    if (std::isnan(t)) return ItemResult::Done();
    // Packets before the start are kept, so the copy begins at the key frame the seek reached; the
    // first packet at or after the end closes the stream.
    if (piece.end >= 0 && t >= piece.end) {
      in.done = true;
      return ItemResult::Done();
    }
    if (!base_known_) {
      // The piece starts at the first packet kept (a key frame at or
      // before the asked start), decoding order first.
      base_ = std::min(piece.start, PacketSeconds(pkt, ist->time_base, false));
      base_known_ = true;
    }
    ReportProgress(current_piece_, t - piece.start);
    if (!header_written_) {
      ItemResult r = Prepare(ic, false);
      if (!r.ok()) return r;
    }
    // Still no header (the other stream's encoder is not open yet): the packet waits with its
    // source time base.
    if (!header_written_) {
      in.out->waiting_packets.emplace_back(av_packet_clone(pkt), ist->time_base);
      return ItemResult::Done();
    }
    return WriteCopied(*in.out, pkt, ist->time_base);
  }

  // Moves a copied packet from |itb| onto the output timeline and writes it; |out.last_dts| and
  // |out.end_seconds| carry over between pieces.
  ItemResult WriteCopied(Out& out, AVPacket* pkt, AVRational itb) {
    if (!out.st) return ItemResult::Done();
    const AVRational otb = out.st->time_base;
    av_packet_rescale_ts(pkt, itb, otb);
    // Output start minus source start: |piece_offset_| 30 s, |base_| 8.2 s, |otb| 1/1000 gives a
    // shift of 21800.
    int64_t shift = static_cast<int64_t>(std::llround((piece_offset_ - base_) / av_q2d(otb)));
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
    if (pkt->dts != AV_NOPTS_VALUE && pkt->dts <= out.last_dts) {
      // Joined pieces must not step back in decoding order.
      int64_t bump = out.last_dts + 1 - pkt->dts;
      pkt->dts += bump;
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::max(pkt->pts + bump, pkt->dts);
    }
    if (pkt->dts != AV_NOPTS_VALUE) out.last_dts = pkt->dts;
    int64_t end_ts = (pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts) + pkt->duration;
    out.end_seconds = std::max(out.end_seconds, end_ts * av_q2d(otb));
    pkt->stream_index = out.st->index;
    // The source byte position means nothing in the output file.
    pkt->pos = -1;
    // Queues and interleaves the packet by dts with the other stream before writing.
    int ret = av_interleaved_write_frame(oc_.get(), pkt);
    if (ret < 0) return AvFailure(ret, r_.path);
    return ItemResult::Done();
  }

  // Decodes |pkt| (null drains the decoder) and passes each frame inside the piece to the chain,
  // starting the chain on the first kept frame.
  ItemResult DecodePacket(AVFormatContext* ic, In& in, const Piece& piece, AVPacket* pkt, AVFrame* frame) {
    // AVERROR_EOF comes from draining a decoder that was drained already; EAGAIN is tolerated too,
    // and frames are still received below.
    int ret = avcodec_send_packet(in.dec.get(), pkt);
    // A broken packet in the middle is skipped as players do.
    if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
      return AvFailure(ret, piece.path);
    const AVRational tb = ic->streams[in.index]->time_base;
    while ((ret = avcodec_receive_frame(in.dec.get(), frame)) >= 0) {
      int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = frame->pts;
      // A frame with no timestamp cannot be placed and is dropped.
      if (pts == AV_NOPTS_VALUE) {
        av_frame_unref(frame);
        continue;
      }
      double t = pts * av_q2d(tb);
      // Only audio frames have a length here; a video frame counts as an instant.
      double length = in.dec->codec_type == AVMEDIA_TYPE_AUDIO
                          ? static_cast<double>(frame->nb_samples) / frame->sample_rate
                          : 0.0;
      if (in.done || (piece.end >= 0 && t >= piece.end)) {
        in.done = true;
        av_frame_unref(frame);
        continue;
      }
      // Drops audio that ends before the start, video shown before it, and every frame until a
      // copied stream has fixed base_.
      if (t + length < piece.start - 1e-6 || (length == 0 && t < piece.start - 1e-6) || !base_known_) {
        av_frame_unref(frame);
        continue;
      }
      if (length > 0 && !TrimSamples(frame, piece, tb, &pts, &t)) {
        av_frame_unref(frame);
        continue;
      }
      // Piece-relative time: |base_| 10 s at tb 1/90000 subtracts 900000.
      frame->pts = pts - static_cast<int64_t>(std::llround(base_ / av_q2d(tb)));
      // How long the frame lasts in tb: its samples for audio, else the packet duration, else one
      // frame at the decoder's rate, else 0.
      int64_t lasts = length > 0 ? av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, tb)
                      : frame->pkt_duration > 0 ? frame->pkt_duration
                      : in.dec->framerate.num > 0 ? av_rescale_q(1, av_inv_q(in.dec->framerate), tb)
                                                  : 0;
      int64_t end_pts = frame->pts + lasts;
      // The end never goes past the piece's end, so the chain does not stretch the last frame
      // beyond it.
      if (piece.end >= 0)
        end_pts = std::min(end_pts, static_cast<int64_t>(std::llround((piece.end - base_) / av_q2d(tb))));
      if (in.end_pts == AV_NOPTS_VALUE || end_pts > in.end_pts) in.end_pts = end_pts;
      // Started on the first kept frame, when the decoder's real size and format are known.
      if (!in.graph.src) {
        ItemResult r = StartChain(ic, in);
        if (!r.ok()) {
          av_frame_unref(frame);
          return r;
        }
      }
      if (in.graph.extra) {
        // Keeps the extra input one second ahead of the main frame, so the mixing filter has both
        // inputs available.
        ret = extra_.FeedUntil(in.graph.extra, t - base_ + 1.0);
        if (ret < 0) {
          av_frame_unref(frame);
          return AvFailure(ret, r_.extra_audio);
        }
      }
      ret = av_buffersrc_add_frame_flags(in.graph.src, frame, 0);
      av_frame_unref(frame);
      if (ret < 0) return AvFailure(ret, piece.path);
      if ((ret = Pull(in)) < 0) return AvFailure(ret, r_.path);
      ReportProgress(current_piece_, t - piece.start);
    }
    // The loop ends with EAGAIN (needs more input) or EOF (drained); any other code is a decode
    // failure.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return AvFailure(ret, piece.path);
    return ItemResult::Done();
  }

  // Piece-relative seconds the picture has reached (decoded or copied).
  double Reached(const AVFormatContext* ic, const In& v) const {
    // No picture in this piece: silence has nothing to follow.
    if (v.index < 0) return 0;
    // A copied picture has no |end_pts|; its reach is taken from the output end written so far.
    if (v.end_pts == AV_NOPTS_VALUE) return std::max(0.0, video_.end_seconds - piece_offset_);
    return v.end_pts * av_q2d(ic->streams[v.index]->time_base);
  }

  // Silence for |a| up to |until| seconds, through its chain.
  ItemResult FeedSilence(In& a, double until) {
    const int rate = a.dec->sample_rate;
    const int64_t target = static_cast<int64_t>(std::llround(until * rate));
    while (a.silence_next < target) {
      const int n = static_cast<int>(std::min<int64_t>(1024, target - a.silence_next));
      FramePtr f = NewFrame();
      f->format = a.dec->sample_fmt;
      f->sample_rate = rate;
      f->nb_samples = n;
      if (av_channel_layout_copy(&f->ch_layout, &a.dec->ch_layout) < 0 || av_frame_get_buffer(f.get(), 0) < 0)
        return AvFailure(AVERROR(ENOMEM), r_.path);
      av_samples_set_silence(f->extended_data, 0, n, f->ch_layout.nb_channels, a.dec->sample_fmt);
      // Counted in samples, matching the {1, sample_rate} time base StartChain gives a chain with
      // no source stream.
      f->pts = a.silence_next;
      a.silence_next += n;
      a.end_pts = a.silence_next;
      int ret = 0;
      // The extra input is kept one second ahead of the silence, as DecodePacket does for real
      // sound.
      if (a.graph.extra && (ret = extra_.FeedUntil(a.graph.extra, static_cast<double>(a.silence_next) / rate + 1.0)) < 0)
        return AvFailure(ret, r_.extra_audio);
      if ((ret = av_buffersrc_add_frame(a.graph.src, f.get())) < 0 || (ret = Pull(a)) < 0)
        return AvFailure(ret, r_.path);
    }
    return ItemResult::Done();
  }

  // Cuts the samples of an audio |frame| that lie outside |piece|, so
  // joined pieces neither overlap nor leave gaps. False when none is left.
  static bool TrimSamples(AVFrame* frame, const Piece& piece, AVRational tb, int64_t* pts, double* t) {
    const int rate = frame->sample_rate;
    if (piece.end >= 0 && *t + static_cast<double>(frame->nb_samples) / rate > piece.end) {
      // E.g. t 9.98 s, end 10.0 s at 48000 Hz keeps 960 samples; only the count shrinks, the
      // buffer stays.
      int keep = static_cast<int>(std::llround((piece.end - *t) * rate));
      if (keep <= 0) return false;
      frame->nb_samples = std::min(frame->nb_samples, keep);
    }
    if (*t < piece.start) {
      // E.g. start 5.0 s, t 4.99 s at 48000 Hz skips 480 samples; a rounded count of 0 leaves the
      // frame whole.
      int skip = static_cast<int>(std::llround((piece.start - *t) * rate));
      if (skip <= 0) return true;
      if (skip >= frame->nb_samples) return false;
      FramePtr rest = NewFrame();
      rest->format = frame->format;
      rest->sample_rate = rate;
      rest->nb_samples = frame->nb_samples - skip;
      if (av_channel_layout_copy(&rest->ch_layout, &frame->ch_layout) < 0 ||
          av_frame_get_buffer(rest.get(), 0) < 0)
        return false;
      // The remaining samples move to a new buffer, and the pts moves forward by the skipped
      // samples in |tb|.
      av_samples_copy(rest->extended_data, frame->extended_data, 0, skip, rest->nb_samples,
                      frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
      *pts += av_rescale_q(skip, {1, rate}, tb);
      *t = *pts * av_q2d(tb);
      av_frame_unref(frame);
      av_frame_move_ref(frame, rest.get());
    }
    return true;
  }

  // The chain for |in|; the first piece's chain also sets up the output.
  ItemResult StartChain(AVFormatContext* ic, In& in) {
    const bool video = in.dec->codec_type == AVMEDIA_TYPE_VIDEO;
    std::string chain = in.plan->filter;
    const AVCodec* codec = avcodec_find_encoder_by_name(in.plan->encoder.c_str());
    if (!codec) return ItemResult::Fail(ErrorKind::kMissingRuntime, "缺少编码器 " + in.plan->encoder);
    if (video) {
      // E.g. a 1080x1920 picture into a 1920x1080 output is scaled to about 608x1080 and centred
      // on black bars.
      if (header_written_ || in.out->enc) {
        // Later pieces take the first one's size, padded to keep their shape.
        const AVCodecContext* e = in.out->enc.get();
        char fit[256];
        snprintf(fit, sizeof(fit),
                 "scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:-1:-1,setsar=1", e->width,
                 e->height, e->width, e->height);
        chain = Join(chain, fit);
      }
      // The plan's pixel format, else the encoder's first supported one; the format filter makes
      // the sink deliver it.
      const char* fmt = !in.plan->pix_fmt.empty() ? in.plan->pix_fmt.c_str()
                        : codec->pix_fmts ? av_get_pix_fmt_name(codec->pix_fmts[0]) : nullptr;
      if (fmt) chain = Join(chain, std::string("format=pix_fmts=") + fmt);
    } else {
      // Chosen once with the first audio chain and reused by later pieces, so the encoder's input
      // never changes; any channel count other than 1 becomes stereo.
      if (!audio_target_) ChooseAudioTarget(codec, in.dec.get());
      std::string tail = std::string("aformat=sample_fmts=") + av_get_sample_fmt_name(sample_fmt_) +
                         ":sample_rates=" + std::to_string(sample_rate_) +
                         ":channel_layouts=" + (channels_ == 1 ? "mono" : "stereo");
      chain = Join(chain, tail);
    }
    const AVStream* st = in.index >= 0 ? ic->streams[in.index] : nullptr;
    bool mixes = !video && !r_.extra_audio.empty();
    // The extra input opens once and keeps its position across pieces, so later pieces continue
    // the music.
    if (mixes && !extra_.decoder()) {
      ItemResult failure;
      if (extra_.Open(r_.extra_audio, r_.loop_extra_audio, &failure) < 0) return failure;
    }
    // The silent track has no source stream; its pts count samples.
    const AVRational tb = st ? st->time_base : AVRational{1, in.dec->sample_rate};
    // The upright turn runs before the module's chain, so the chain sees the picture as players
    // show it.
    int ret = BuildGraph(in.dec.get(), tb, in.dec->framerate, video ? UprightChain(st) : "", chain,
                         mixes ? extra_.decoder() : nullptr, mixes ? extra_.time_base() : AVRational{1, 1},
                         &in.graph);
    if (ret < 0)
      return ItemResult::Fail(ErrorKind::kFailed, "无法设置处理步骤（" + chain + "）：" + AvError(ret));
    // Only the first chain of a stream opens its encoder, sized from this graph's sink.
    if (!in.out->enc && !header_written_) {
      ItemResult r = OpenEncoder(in, codec);
      if (!r.ok()) return r;
    }
    // Encoders with a fixed frame size need exactly that many samples per frame, so the sink
    // regroups the samples.
    if (!video && in.out->enc && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        in.out->enc->frame_size > 0)
      av_buffersink_set_frame_size(in.graph.sink, static_cast<unsigned>(in.out->enc->frame_size));
    if (!header_written_) return Prepare(ic, false);
    return ItemResult::Done();
  }

  // Sample format: the encoder's first supported one. Rate: the supported one nearest to the asked
  // or source rate (44100 asked, list 48000, 24000 gives 48000; a tie keeps the earlier one).
  void ChooseAudioTarget(const AVCodec* codec, const AVCodecContext* dec) {
    audio_target_ = true;
    sample_fmt_ = codec->sample_fmts ? codec->sample_fmts[0] : dec->sample_fmt;
    sample_rate_ = r_.audio.sample_rate > 0 ? r_.audio.sample_rate : dec->sample_rate;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - sample_rate_) < std::abs(best - sample_rate_)) best = *r;
      sample_rate_ = best;
    }
    // The asked count, else the source's capped at 2; a source reporting 0 channels gets 2.
    channels_ = r_.audio.channels > 0 ? r_.audio.channels : std::min(2, dec->ch_layout.nb_channels);
    if (channels_ < 1) channels_ = 2;
  }

  ItemResult OpenEncoder(In& in, const AVCodec* codec) {
    if (!oc_) {
      ItemResult r = CreateOutput();
      if (!r.ok()) return r;
    }
    CodecPtr enc(avcodec_alloc_context3(codec));
    AVFilterContext* sink = in.graph.sink;
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
      // Size, format, rate and layout come from the configured sink, so the encoder takes exactly
      // what the chain produces.
      enc->width = av_buffersink_get_w(sink);
      enc->height = av_buffersink_get_h(sink);
      enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
      enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink);
      AVRational rate = av_buffersink_get_frame_rate(sink);
      if (rate.num <= 0 || rate.den <= 0) rate = in.dec->framerate;
      // Rate fallbacks in order: the sink's, the decoder's guess, then 25 fps; the time base is
      // its inverse, 30000/1001 giving 1001/30000.
      if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
      enc->framerate = rate;
      enc->time_base = av_inv_q(rate);
    } else {
      enc->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
      enc->sample_rate = av_buffersink_get_sample_rate(sink);
      av_buffersink_get_ch_layout(sink, &enc->ch_layout);
      enc->time_base = {1, enc->sample_rate};
    }
    // Formats that keep codec setup in the header need it out of band.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    // The plan's options go to the encoder by name; any it does not recognize are freed here
    // without notice.
    for (const auto& [k, val] : in.plan->codec_options) av_dict_set(&opts, k.c_str(), val.c_str(), 0);
    int ret = avcodec_open2(enc.get(), codec, &opts);
    av_dict_free(&opts);
    if (ret < 0) return ItemResult::Fail(ErrorKind::kFailed, "无法启动编码器 " + in.plan->encoder + "：" + AvError(ret));
    // Its stream is made with the header (Prepare), so the picture comes
    // first whichever encoder opened first.
    in.out->enc = std::move(enc);
    return ItemResult::Done();
  }

  // Picks the muxer by format name and path; the file itself is opened in Prepare.
  ItemResult CreateOutput() {
    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, r_.format.c_str(), r_.path.c_str());
    if (ret < 0 || !raw) return ItemResult::Fail(ErrorKind::kMissingRuntime, "不支持的输出格式 " + r_.format);
    oc_.reset(raw);
    return ItemResult::Done();
  }

  // Once every stream of the first piece that will have an encoder has
  // one (or is copied), writes the header.
  ItemResult Prepare(AVFormatContext* ic, bool force) {
    if (!oc_) {
      ItemResult r = CreateOutput();
      if (!r.ok()) return r;
    }
    // Wait until each encoded stream of this input has its encoder.
    int vi = r_.video.mode == StreamMode::kDrop ? -1 : VideoStream(ic);
    int ai = r_.audio.mode == StreamMode::kDrop ? -1 : AudioStream(ic);
    if (!force && vi >= 0 && r_.video.mode == StreamMode::kEncode && !video_.enc) return ItemResult::Done();
    if (!force && ai >= 0 && r_.audio.mode == StreamMode::kEncode && !audio_.enc) return ItemResult::Done();
    // Streams in a fixed order: the picture, then the sound.
    for (auto [index, plan, out] : {std::tuple{vi, &r_.video, &video_}, std::tuple{ai, &r_.audio, &audio_}}) {
      // An encoded stream may have no source stream (silence under music).
      if (plan->mode == StreamMode::kEncode) {
        // A stream is made once, and only for an encoder that exists.
        if (!out->enc || out->st) continue;
        out->st = avformat_new_stream(oc_.get(), nullptr);
        if (!out->st) return AvFailure(AVERROR(ENOMEM), r_.path);
        avcodec_parameters_from_context(out->st->codecpar, out->enc.get());
        // The muxer may change this when writing the header; Encode rescales to whatever the
        // stream ends up with.
        out->st->time_base = out->enc->time_base;
        if (out->enc->codec_type == AVMEDIA_TYPE_VIDEO) out->st->avg_frame_rate = out->enc->framerate;
        continue;
      }
      if (index < 0 || plan->mode != StreamMode::kCopy) continue;
      const AVStream* ist = ic->streams[index];
      // The muxer must report full support (1) for the source codec; otherwise the copy is
      // refused.
      if (avformat_query_codec(oc_->oformat, ist->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return ItemResult::Fail(ErrorKind::kBadInput, "原编码不能直接放进所选格式，请选择重新编码");
      out->st = avformat_new_stream(oc_.get(), nullptr);
      avcodec_parameters_copy(out->st->codecpar, ist->codecpar);
      // Zero lets the muxer choose a tag that suits it instead of the source container's.
      out->st->codecpar->codec_tag = 0;
      out->st->time_base = ist->time_base;
      out->st->avg_frame_rate = ist->avg_frame_rate;
      // Copied pictures keep the way they are to be shown.
      CopyDisplayMatrix(ist, out->st);
    }
    int ret = avio_open(&oc_->pb, r_.path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return AvFailure(ret, r_.path);
    ret = avformat_write_header(oc_.get(), nullptr);
    if (ret < 0) return AvFailure(ret, r_.path);
    header_written_ = true;
    // Frames that waited for the other stream's encoder go out now.
    for (Out* o : {&video_, &audio_})
      for (auto& f : o->waiting) {
        int r = Encode(*o, f.get());
        if (r < 0) return AvFailure(r, r_.path);
      }
    video_.waiting.clear();
    audio_.waiting.clear();
    for (Out* o : {&video_, &audio_}) {
      for (auto& [p, tb] : o->waiting_packets) {
        ItemResult r = WriteCopied(*o, p.get(), tb);
        if (!r.ok()) return r;
      }
      o->waiting_packets.clear();
    }
    return ItemResult::Done();
  }

  // Takes every frame the sink has ready, puts it on the output timeline and encodes it, or queues
  // it while there is no header; returns 0 when the sink wants more input or has ended.
  int Pull(In& in) {
    FramePtr f = NewFrame();
    int ret;
    while ((ret = av_buffersink_get_frame(in.graph.sink, f.get())) >= 0) {
      // A chain that holds frames (reverse, palettes) hands out many at
      // once; encoding them must stop on cancel too.
      if (job_.cancelled()) return AVERROR_EXIT;
      Out& o = *in.out;
      AVRational stb = av_buffersink_get_time_base(in.graph.sink);
      // From the sink's time base to the encoder's, plus the piece's offset; a frame without pts
      // follows the one before.
      int64_t pts = f->pts == AV_NOPTS_VALUE ? o.next_pts : av_rescale_q(f->pts, stb, o.enc->time_base) + o.offset;
      if (in.dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Picture pts must rise strictly: last 99 and new 99 give 100.
        if (pts <= o.last_pts) pts = o.last_pts + 1;
        // Cleared so the encoder picks frame types itself instead of following the source's.
        f->pict_type = AV_PICTURE_TYPE_NONE;
        o.next_pts = pts + 1;
      } else {
        // After the first frame, sound never overlaps: next 48000 and new 47990 give 48000.
        if (o.last_pts != std::numeric_limits<int64_t>::min()) pts = std::max(pts, o.next_pts);
        o.next_pts = pts + f->nb_samples;
      }
      o.last_pts = pts;
      f->pts = pts;
      o.end_seconds = std::max(o.end_seconds, o.next_pts * av_q2d(o.enc->time_base));
      if (!header_written_) {
        // A copy waits in |o.waiting|; Prepare encodes it once the header is out.
        o.waiting.emplace_back(av_frame_clone(f.get()));
        av_frame_unref(f.get());
        continue;
      }
      ret = Encode(o, f.get());
      av_frame_unref(f.get());
      if (ret < 0) return ret;
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
  }

  // A null |f| drains the encoder; each packet is written to the muxer as soon as it is received.
  int Encode(Out& o, AVFrame* f) {
    int ret = avcodec_send_frame(o.enc.get(), f);
    if (ret < 0) return ret;
    PacketPtr pkt = NewPacket();
    while ((ret = avcodec_receive_packet(o.enc.get(), pkt.get())) >= 0) {
      av_packet_rescale_ts(pkt.get(), o.enc->time_base, o.st->time_base);
      pkt->stream_index = o.st->index;
      ret = av_interleaved_write_frame(oc_.get(), pkt.get());
      if (ret < 0) return ret;
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
  }

  // Held by reference: the request must outlive the Transcoder.
  const TranscodeRequest& r_;
  Job& job_;
  OutputPtr oc_;
  Out video_, audio_;
  ExtraAudio extra_;
  bool header_written_ = false;
  // Reset each piece by RunPiece; false only while a copied stream has yet to show its first
  // packet.
  bool base_known_ = true;
  double base_ = 0;          // source time the current piece starts at
  double piece_offset_ = 0;  // output time the current piece starts at
  // Length of each piece in seconds, 0 at least; |total_| sums them and |done_| sums the finished
  // ones.
  std::vector<double> lengths_;
  double total_ = 0, done_ = 0;
  size_t current_piece_ = 0;
  // Set by ChooseAudioTarget with the three fields below and kept for every later piece.
  bool audio_target_ = false;
  AVSampleFormat sample_fmt_ = AV_SAMPLE_FMT_NONE;
  int sample_rate_ = 0;
  int channels_ = 0;
};

}  // namespace

// An empty piece list fails before anything is opened.
ItemResult Transcode(const TranscodeRequest& request, Job& job) {
  if (request.pieces.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "没有文件");
  Transcoder t(request, job);
  return t.Run();
}

// |*seconds| is written only on success; on failure |*failure| holds why.
bool MediaDuration(const std::string& path, double* seconds, ItemResult* failure) {
  InputPtr ic = OpenMedia(path, failure);
  if (!ic) return false;
  *seconds = DurationSeconds(ic.get());
  return true;
}

}  // namespace tovu::tools::media
