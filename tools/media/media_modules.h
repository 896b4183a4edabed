// The audio and video programs' modules, each a ModuleSpec for the frame.
// Options (headless names, stable; times in seconds or m:ss):
//   video_convert  format=mp4|mkv|webm|mov|avi (mp4),
//                  quality=standard|high|small|same (same: streams copied
//                  when they fit the container, else standard),
//                  size=original|1080p|720p|480p|360p (at most that many lines)
//   video2gif      start=, end=, width=16..1920 (320), fps=1..30 (10)
//   qlv2mp4, qsv2mp4, kux2mp4  quality= as video_convert
//   video_cut      start=, end=, mode=exact|keyframe (exact)
//   video_fenge    every=<seconds> | parts=N, mode=exact|keyframe (exact)
//   video_merge    (none; order = the order of the files)
//   video_screenshot times=1,2.5 | every=<seconds>, format=png|jpg (png)
//   video_changeresolution size=1080p|720p|480p|360p|WxH (720p), fit=pad|crop (pad)
//   m4a2mp3, flac2mp3  bitrate=64k..320k (192k)
//   audio_convert  format=mp3|m4a|flac|wav|ogg|opus (mp3), bitrate=, sample_rate=0|8000..48000
//   text2voice     voice=zh|en (zh), format=mp3|wav (mp3), speed=80..450, pitch=0..99
//   audio2text     (none; no offline model for Chinese: every file fails saying so)
//   audio_cut      start=, end=
//   audio_merge    (none; order = the order of the files)
//   audio_extract  format=auto|mp3|m4a|flac|wav|ogg|opus (auto: copied as it is), bitrate=
//   audio_changespeed speed=0.25..4 (pitch kept)
//   audio_adjust   volume=<dB> (6), normalize=no|yes (yes: -16 LUFS)
//   audio_denoise  strength=1..97 (12, dB), floor=-80..-20 (-50, noise level in dBFS)
//   audio_addbkmusic music=<file>, volume=, music_volume= (percent), fade=<s>, loop=yes|no
//   video_compress crf=18..40 (28) | size=<MB> (0: by crf), MP4 H.264 + AAC 96k
//   video_rotate   angle=0|90|180|270 (90, clockwise), flip=none|horizontal|vertical
//   video_changespeed speed=0.25..4 (pitch kept)
//   video_backrun  (none; reversed in 3-second segments)
//   video_addmask  text= | image=<picture>, position=top-left|top-right|bottom-left|
//                  bottom-right|center, opacity=1..100 (60), size=<text pixels> (24)
//   video_removemask x=, y=, width=, height= (pixels), method=delogo|blur
//   video_addbkmusic music=<file>, mode=mix|replace, volume=, music_volume= (percent),
//                  loop=yes|no
//   video_addcover picture=<JPEG or PNG>; MP4, MOV or MKV, streams copied
#pragma once

#include <string>

#include "tools/frame/module.h"

namespace tovu::tools::media {

ModuleSpec VideoConvertModule();
ModuleSpec Video2GifModule();
ModuleSpec SiteVideoModule(const char* id);
ModuleSpec VideoCutModule();
ModuleSpec VideoSplitModule();
ModuleSpec VideoMergeModule();
ModuleSpec VideoScreenshotModule();
ModuleSpec VideoResolutionModule();

ModuleSpec ToMp3Module(const char* id);
ModuleSpec AudioConvertModule();
ModuleSpec TextToVoiceModule();
ModuleSpec AudioToTextModule();
ModuleSpec AudioCutModule();
ModuleSpec AudioMergeModule();
ModuleSpec AudioExtractModule();
ModuleSpec AudioSpeedModule();
ModuleSpec AudioAdjustModule();
ModuleSpec AudioDenoiseModule();
ModuleSpec AudioBackgroundModule();

// "atempo" steps for |speed| (each within the filter's 0.5..2).
std::string TempoChain(double speed);
// A speed of 0.25..4 from |text|.
bool ParseSpeed(const std::string& text, double* speed);

ModuleSpec VideoCompressModule();
ModuleSpec VideoRotateModule();
ModuleSpec VideoSpeedModule();
ModuleSpec VideoReverseModule();
ModuleSpec VideoAddMaskModule();
ModuleSpec VideoRemoveMaskModule();
ModuleSpec VideoMusicModule();
ModuleSpec VideoCoverModule();

ToolProgram ReelformProgram();
ToolProgram TintoraProgram();
ToolProgram TunesmithProgram();
ToolProgram SonaricProgram();
ToolProgram ClipwrightProgram();

}  // namespace tovu::tools::media
