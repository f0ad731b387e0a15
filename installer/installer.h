// The logo installer: the run from start to exit, and the copy of the chosen
// logo to c:\logo.sys.
#pragma once

#include <stdint.h>

#include "platform/logo_files.h"
#include "platform/short_text.h"

namespace installer {

// The three logos beside the program, indexed 1 to 3 by the draw. Every
// name is nine characters long; the report's cuts rely on it.
constexpr int LogoCount = logo_files::LogoCount;
extern const char* const LogoFiles[LogoCount + 1];

// Fixed: the file Windows shows while it starts, and the scratch file the
// copy writes before it replaces the target (ScratchPathFor(TargetPath)).
inline constexpr char TargetPath[] = "c:\\logo.sys";
inline constexpr char ScratchPath[] = "c:\\logo.$$$";

// Block size and count of the copy: 129,080 bytes whatever the source holds.
constexpr uint16_t BlockSize = logo_files::BlockSize;
constexpr uint8_t BlockCount = logo_files::BlockCount;

// The program path up to and including its last '\', '/' or ':'; empty when
// it has none.
ShortText ProgramDirectory(const ShortText& programPath);

// Index 1 to 3 into LogoFiles, by one draw from the seeded generator.
int ChooseLogo();

// c:\logo.sys -> c:\logo.$$$: the file the copy writes before it replaces
// the destination.
ShortText ScratchPathFor(const ShortText& destination);

// The whole run; ends the process.
[[noreturn]] void RunInstaller();

// Copies the first 129,080 bytes of `source` to TargetPath, by way of
// ScratchPath where the drive has room for it, else over the old file in
// place. Every failure stops.
void CopyLogo(ShortText source);

}  // namespace installer
