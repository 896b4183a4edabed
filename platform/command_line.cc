#include "platform/process.h"

namespace tovu::platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;  // an empty "" still makes an argument
  bool in_quotes = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!in_quotes && (c == ' ' || c == '\t')) {
      if (in_arg) {
        args.push_back(std::move(current));
        current.clear();
        in_arg = false;
      }
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      size_t count = 0;
      while (i < text.size() && text[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to be read as a delimiter.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(arg);
  }
  return QuoteArgumentAlways(arg);
}

std::string QuoteArgumentAlways(std::string_view arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes precede the closing quote, so they are doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += QuoteArgument(args[i]);
  }
  return out;
}

std::string CommandLineFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return JoinCommandLine(args);
}

}  // namespace tovu::platform
