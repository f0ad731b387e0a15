// A small program over image files for the end-to-end check of the FAT
// volume by independent readers (fsck.fat, mtools): volumes made by Format,
// files listed and read by the volume, an install on an image, and sample
// power cuts of every run written out as images with the files they hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fat_runs.h"
#include "recording_blocks.h"
#include "setup/fat_volume.h"

namespace {

namespace fat = setup::fat;

// A file that cannot be opened gives an empty string, the same as an empty file, and no error is
// reported here.
std::string Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Written sparse: the parts that are all zero left as holes.
bool Save(const std::string& path, const std::string& bytes) {
    // Truncating drops all old content. Without that, a chunk skipped below as zero would keep the
    // bytes of an earlier image.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // The full length is set first, since an image that ends in skipped zeros would otherwise come
    // out too short.
    bool whole = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    const std::size_t chunk = 65536;
    for (std::size_t at = 0; whole && at < bytes.size(); at += chunk) {
        // The last chunk may be shorter: 200000 bytes are three chunks of 65536 and one of 3392.
        std::size_t length = std::min(chunk, bytes.size() - at);
        if (std::all_of(bytes.begin() + at, bytes.begin() + at + length, [](char c) { return c == '\0'; })) continue;
        whole = ::pwrite(fd, bytes.data() + at, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
    }
    // Closing comes first in the condition, so the descriptor is released even after a failed
    // write, and an error that only shows at the close counts as well.
    return ::close(fd) == 0 && whole;
}

int Fail(const std::string& why) {
    std::cerr << "fat_images: " << why << "\n";
    return 1;
}

void ListInto(fat::Volume& volume, const std::string& folder, std::ostream& out) {
    auto entries = fat::List(volume, folder);
    if (!entries) {
        // The error becomes a line of the listing and the walk goes on with the folders beside
        // this one; the exit status does not show it.
        out << "! " << entries.why() << "\n";
        return;
    }
    for (const fat::FolderEntry& entry : *entries) {
        // Paths are built from short names, with the long name in the second column: a folder
        // "Start Menu" is listed as STARTM~1\, a tab, then Start Menu.
        std::string path = folder.empty() ? entry.shortName : folder + "\\" + entry.shortName;
        if (entry.IsFolder()) {
            out << path << "\\\t" << entry.name << "\n";
            ListInto(volume, path, out);
        } else {
            out << path << "\t" << entry.name << "\t" << entry.size << "\n";
        }
    }
}

// Writes `files` (8.3 paths) under `folder`, each path's backslashes made folders.
bool SaveFiles(const std::string& folder, const std::map<std::string, std::string>& files) {
    ::mkdir(folder.c_str(), 0755);
    for (const auto& [path, bytes] : files) {
        std::string host = folder;
        std::string part;
        for (char c : path) {
            if (c == '\\') {
                host += "/" + part;
                ::mkdir(host.c_str(), 0755);
                part.clear();
            } else {
                part += c;
            }
        }
        if (part.empty()) continue;  // a folder
        std::ofstream out(host + "/" + part, std::ios::binary);
        out << bytes;
        if (!out) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "format" && argc == 4) {
        int bits = std::stoi(argv[2]);
        return Save(argv[3], fat_runs::Formatted(bits)) ? 0 : Fail("cannot write the image");
    }
    if ((command == "list" || command == "read" || command == "install" || command == "reclaim") && argc >= 3) {
        std::string disk = Load(argv[2]);
        // The work is done on the copy in memory. The image file changes only when Save writes it
        // back at the end, so a failed install or reclaim leaves it as it was.
        auto volume = fat::OpenVolume(power_cut::MemoryBlocks(disk), 0);
        if (!volume) return Fail(volume.why());
        // From here a failure sets the code instead of returning, so that CloseVolume is reached
        // either way.
        int code = 0;
        if (command == "list") {
            ListInto(**volume, "", std::cout);
        } else if (command == "read" && argc == 4) {
            // Reads at most 1 << 26 bytes, which is 64 MiB.
            auto bytes = fat::Read(**volume, argv[3], 1 << 26);
            if (!bytes) code = Fail(bytes.why());
            else std::cout << *bytes;
        } else if (command == "install") {
            auto done = fat_runs::Install(**volume, "VLOGO");
            if (!done) code = Fail(done.why());
        } else if (command == "reclaim") {
            auto freed = fat::FreeLeftByAnInterruptedRun(**volume);
            if (!freed) code = Fail(freed.why());
            else std::cout << *freed << "\n";
        }
        fat::CloseVolume(*volume);
        if ((command == "install" || command == "reclaim") && code == 0 && !Save(argv[2], disk))
            code = Fail("cannot write the image");
        return code;
    }
    if (command == "cuts" && argc == 4) {
        // Each run's cuts, `per` of them taken evenly: IMAGE.img and the files it holds in IMAGE.files/;
        // and the disk it starts on, RUN_before.img.
        std::string folder = argv[2];
        std::size_t per = std::stoul(argv[3]);
        for (int bits : {12, 16, 32})
            for (const fat_runs::Scenario& scenario : fat_runs::Scenarios) {
                std::string disk = scenario.before(bits);
                power_cut::Recording recording = power_cut::StartRecording(disk);
                auto done = fat_runs::Over(power_cut::RecordingBlocks(recording), scenario.run);
                if (!done) return Fail(std::string(scenario.name) + ": " + done.why());
                std::vector<power_cut::Cut> cuts = power_cut::Cuts(recording, 20, 4);
                // The finished run as a cut of its own, named "final".
                cuts.push_back({"final", recording.writes.size(), recording.writes.size(), {}});
                // PER must be at least 1, as it divides here. With 101 cuts, the final one
                // included, and PER 8 the stride is 12, which picks 0, 12 and so on to 96: nine
                // cuts, and the final one on top. The lower bound of 1 keeps the loop moving when
                // PER is larger than the number of cuts.
                std::size_t stride = std::max<std::size_t>(1, cuts.size() / per);
                char before[160];
                std::snprintf(before, sizeof before, "%s/fat%d_%s_before.img", folder.c_str(), bits, scenario.name);
                if (!Save(before, recording.before)) return Fail("cannot write " + std::string(before));
                std::vector<std::size_t> picked;
                // Stops short of the last cut, which is added by itself below and so is neither
                // missed nor taken twice.
                for (std::size_t i = 0; i + 1 < cuts.size(); i += stride) picked.push_back(i);
                picked.push_back(cuts.size() - 1);
                for (std::size_t i : picked) {
                    char name[160];
                    bool last = i == cuts.size() - 1;
                    // The number in the name is the cut's index among all cuts, not among the
                    // picked ones, so it changes with the recording but not with PER for a cut
                    // that both choose.
                    std::snprintf(name, sizeof name, "%s/fat%d_%s_%s", folder.c_str(), bits, scenario.name,
                                  last ? "final" : std::to_string(i).c_str());
                    std::string image = power_cut::RebuildDisk(recording, cuts[i]);
                    power_cut::Reading reading = power_cut::ReadRaw(image, 0);
                    // A cut that reads as damaged ends the whole command before its image is
                    // saved; the images of earlier cuts stay in the folder.
                    if (!reading.damage.empty()) return Fail(std::string(name) + ": " + reading.damage);
                    if (!Save(std::string(name) + ".img", image) || !SaveFiles(std::string(name) + ".files", reading.files))
                        return Fail("cannot write " + std::string(name));
                    // Printed once image and files are both saved, so a listed name has both.
                    std::cout << name << "\t" << cuts[i].what << "\n";
                }
            }
        return 0;
    }
    // An unknown command or a wrong number of arguments for format or cuts ends up here, with
    // status 1.
    return Fail("usage: fat_images format BITS IMAGE | list IMAGE | read IMAGE PATH | install IMAGE | reclaim IMAGE | "
                "cuts FOLDER PER");
}
