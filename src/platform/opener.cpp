/*
 * Picks the command line that shows a URL or a folder and starts it through StartDetached. The
 * choice depends only on its arguments, so it can be worked out for any system without starting a
 * program; OpenApp and OpenFolder supply the running system's name, and OpenApp also the real file
 * check and environment.
 */
#include "platform/opener.hpp"

namespace tavro::platform {
namespace {

Command ShellHandler(const std::string& target) {
  return {"rundll32", {"url.dll,FileProtocolHandler", target}};
}

}  // namespace

Command OpenAppCmd(std::string_view os, const std::string& url, const ExistsFn& exists,
                   const EnvLookup& env) {
  const std::string app = "--app=" + url;
  if (os == "windows") {
    // The order is the preference, as the first path that exists wins. An empty variable adds no
    // candidate, since the path would otherwise begin at "\Microsoft" with no program folder
    // before it.
    std::vector<std::string> candidates;
    if (const std::string x86 = env("ProgramFiles(x86)"); !x86.empty())
      candidates.push_back(x86 + "\\Microsoft\\Edge\\Application\\msedge.exe");
    if (const std::string pf = env("ProgramFiles"); !pf.empty()) {
      candidates.push_back(pf + "\\Microsoft\\Edge\\Application\\msedge.exe");
      candidates.push_back(pf + "\\Google\\Chrome\\Application\\chrome.exe");
    }
    for (const std::string& c : candidates)
      if (exists(c)) return {c, {app}};
    return ShellHandler(url);
  }
  if (os == "darwin") {
    // What follows --args goes to the browser itself, not to open.
    for (const char* name : {"Google Chrome", "Microsoft Edge"})
      if (exists(std::string("/Applications/") + name + ".app"))
        return {"open", {"-na", name, "--args", app}};
    return {"open", {url}};
  }
  return {"xdg-open", {url}};
}

Command OpenFolderCmd(std::string_view os, const std::string& folder) {
  if (os == "windows") return ShellHandler(folder);
  if (os == "darwin") return {"open", {folder}};
  return {"xdg-open", {folder}};
}

Result<void> OpenApp(const std::string& url) {
  return StartDetached(OpenAppCmd(kOS, url, FileExists, Getenv));
}

Result<void> OpenFolder(const std::string& folder) { return StartDetached(OpenFolderCmd(kOS, folder)); }

}  // namespace tavro::platform
