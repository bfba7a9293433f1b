#pragma once
// Windows only: command text for PowerShell. Nothing on this platform runs it (archives are
// unpacked in process); kept, with its test, for the Windows build.
#include <string>
#include <string_view>

namespace trevane::platform::windows {

// The unpacking command: PowerShell's Expand-Archive with both paths in single quotes, every
// single-quote character inside them doubled.
std::string expand_archive_command(std::string_view archive_path, std::string_view destination);

}  // namespace trevane::platform::windows
