// DOS paths on drive C: as vlogo-setup joins and splits them: from the
// root, without the drive letter, parts joined by backslashes
// ("VLOGO\\LOGO1.SYS"; "" is the root). A slash separates parts too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace setup {

// The parts of a path, empty parts left out: "A\\B/C" is A, B, C.
std::vector<std::string> Components(const std::string& path);
// The first `count` parts joined.
std::string Join(const std::vector<std::string>& parts, std::size_t count);
// The folder that holds `path` ("" for a name in the root).
std::string Parent(const std::string& path);
// The last part ("" for the root).
std::string LastName(const std::string& path);
// `name` in `folder`; the root is "".
std::string InFolder(const std::string& folder, const std::string& name);
// "A\\B\\C" as the folders it takes, parents first: A, A\\B, A\\B\\C.
std::vector<std::string> FolderAndParents(const std::string& folder);
// "C:\\" and the path, for messages.
std::string DosName(const std::string& path);
// The name a file at `path` is first written under on a mounted folder
// when a file of its name is there: "VLOGO\\LOGO1.$$$", as VLOGO itself
// names its scratch files.
std::string ScratchPath(const std::string& path);

}  // namespace setup
