/*
 * Builds the text of an unpacking command, with both paths passed through the same quoting step.
 */
#include "platform/windows/powershell.hpp"

#include <array>

namespace trevane::platform::windows {

std::string expand_archive_command(std::string_view archive_path, std::string_view destination) {
  // PowerShell reads U+0027 and the typographic single quotes U+2018 to U+201B alike.
  static constexpr std::array<std::string_view, 4> kTypographic = {"\xE2\x80\x98", "\xE2\x80\x99",
                                                                   "\xE2\x80\x9A", "\xE2\x80\x9B"};
  // Inside single quotes a doubled quote stands for one literal quote: "it's" becomes 'it''s'.
  auto quote = [](std::string_view text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '\'') {
        out += "''";
        ++i;
        continue;
      }
      bool doubled = false;
      for (auto mark : kTypographic) {
        // Comparing bytes at any offset is sound for UTF-8, because a lead byte such as E2 never
        // occurs inside another character.
        if (text.substr(i).starts_with(mark)) {
          out.append(mark).append(mark);
          i += mark.size();
          doubled = true;
          break;
        }
      }
      if (!doubled) out.push_back(text[i++]);
    }
    return out + "'";
  };
  return "Expand-Archive -Force -Path " + quote(archive_path) + " -DestinationPath " +
         quote(destination);
}

}  // namespace trevane::platform::windows
