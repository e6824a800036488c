/*
 * Keeps a macOS login agent in step with where the application stands. EnsureAutostartFor finds
 * the bundle from the program's path, builds the file's bytes and writes them if they differ from
 * what is on disk. The system name and environment are passed in, so the rule can run for another
 * system; EnsureAutostart supplies the real ones.
 */
#include "platform/autostart.hpp"

#include <filesystem>
#include <system_error>

#include "fsx/fsx.hpp"
#include "platform/datadir.hpp"
#include "text/text.hpp"

namespace tavro::platform {

std::string XMLEscape(std::string_view raw) {
  // Done first, so the bytes from 0x80 up that pass through below belong to well-formed
  // characters.
  const std::string s = text::ToValidUTF8(raw);
  std::string out;
  out.reserve(s.size());
  // Unsigned matters: as a signed char, a byte from 0x80 up would be negative, pass the `c < 0x20`
  // test and be replaced.
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Written as references because an XML parser may normalise the raw characters, such as a
      // carriage return into a newline.
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Other control characters cannot appear in an XML document at all.
        if (c < 0x20)
          out += "\xEF\xBF\xBD";
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

// The path is the one variable part and must be escaped, or a "&" in a folder name would break the
// file. `open` hands what follows --args to the application.
std::string AutostartPlist(const std::string& bundle_path) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>com.tavro.launcher</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>/usr/bin/open</string>\n"
         "\t\t<string>-a</string>\n"
         "\t\t<string>" +
         XMLEscape(bundle_path) +
         "</string>\n"
         "\t\t<string>--args</string>\n"
         "\t\t<string>--background</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "</dict>\n"
         "</plist>\n";
}

std::optional<std::string> AppBundle(const std::string& executable) {
  namespace fs = std::filesystem;
  // Works on the text of the path alone; nothing is looked up on disk. For
  // /Applications/Name.app/Contents/MacOS/run, `d` ends in MacOS, `c` in Contents and `b` in
  // Name.app.
  const fs::path d = fs::path(executable).parent_path();
  const fs::path c = d.parent_path();
  const fs::path b = c.parent_path();
  const std::string bundle = b.string();
  if (d.filename() == "MacOS" && c.filename() == "Contents" && bundle.ends_with(".app") &&
      b.filename() != ".app")
    return bundle;
  return std::nullopt;
}

Result<void> EnsureAutostartFor(std::string_view os, const std::string& program, const EnvLookup& env) {
  namespace fs = std::filesystem;
  if (os != "darwin") return {};
  const auto bundle = AppBundle(program);
  // A program outside a bundle counts as success with nothing written.
  if (!bundle) return {};
  const std::string home = TRY(UserHomeDir(os, env));
  const fs::path folder = fs::path(home) / "Library" / "LaunchAgents";
  const std::string target = (folder / "com.tavro.launcher.plist").string();
  const std::string bytes = AutostartPlist(*bundle);
  // A missing or unreadable file falls through to the write. So does one that names another path,
  // which is how a moved bundle gets its agent updated.
  if (auto have = fsx::ReadFile(target); have && *have == bytes) return {};
  std::error_code ec;
  // A folder that already exists is not an error, and with `ec` a failure is returned instead of
  // thrown.
  fs::create_directories(folder, ec);
  if (ec) return Fail("mkdir " + folder.string() + ": " + ec.message());
  return fsx::WriteFileAtomic(target, bytes, 0644);
}

Result<void> EnsureAutostart(const std::string& program) { return EnsureAutostartFor(kOS, program, Getenv); }

}  // namespace tavro::platform
