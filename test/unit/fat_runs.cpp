// What vlogo-setup does to a FAT volume, as the volume's own changes.
#include "fat_runs.h"

#include <cstdio>
#include <cstdlib>

namespace fat_runs {

using power_cut::MemoryBlocks;

namespace {

// On FAT32 (a root of one-sector clusters here), the root grown by a
// cluster and its files deleted again: a root with a sector all free.
tools::Status GrowTheRoot(fat::Volume& v, int bits) {
    if (bits != 32) return tools::Ok();
    auto listed = fat::List(v, "");
    if (!listed) return tools::Failure{listed.why()};
    std::size_t pads = 17 - listed->size();
    for (std::size_t i = 0; i < pads; ++i)
        if (auto s = AddBytes(v, "", "PAD" + std::to_string(i), ""); !s) return s;
    if (auto s = fat::Flush(v); !s) return s;
    for (std::size_t i = 0; i < pads; ++i)
        if (auto s = fat::Delete(v, "PAD" + std::to_string(i)); !s) return s;
    return fat::Flush(v);
}

}  // namespace

namespace {

// A fixture that cannot be made ends the run: nothing after it means anything.
void Require(const tools::Status& done, const char* what) {
    if (done) return;
    std::fprintf(stderr, "%s: %s\n", what, done.why().c_str());
    std::abort();
}

}  // namespace

// Sectors for a volume of each FAT type: the 1.44 MB floppy, 8 MiB, 34 MiB.
uint64_t SectorsFor(int bits) { return bits == 12 ? 2880 : bits == 16 ? 16384 : 70000; }

std::string Formatted(int bits, uint32_t spc) {
    std::string disk(SectorsFor(bits) * 512, '\0');
    fat::FormatOptions options;
    options.bits = bits;
    options.sectorsPerCluster = spc;
    options.volumeId = 0x1234ABCD;
    auto formatted = fat::Format(MemoryBlocks(disk), 0, SectorsFor(bits), options);
    Require(formatted, __func__);
    return disk;
}

// Runs `change` over an opened volume of `disk`; fails the test on a refusal.
tools::Status Over(const setup::Blocks& blocks, const Change& change) {
    auto volume = fat::OpenVolume(blocks, 0);
    if (!volume) return tools::Failure{volume.why()};
    tools::Status done = change(**volume);
    fat::CloseVolume(*volume);
    return done;
}

tools::Status AddBytes(fat::Volume& v, const std::string& folder, const std::string& name, const std::string& bytes,
                       uint8_t attributes) {
    auto staged = fat::Stage(v, bytes);
    if (!staged) return tools::Failure{staged.why()};
    return fat::AddFile(v, folder, name, *staged, attributes);
}

tools::Status ReplaceBytes(fat::Volume& v, const std::string& path, const std::string& bytes) {
    auto staged = fat::Stage(v, bytes);
    if (!staged) return tools::Failure{staged.why()};
    return fat::Replace(v, path, *staged, 0x20);
}

std::string Pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 509);
    return bytes;
}

const std::string OldAutoexec = "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n\x1A";
std::string NewAutoexec(const std::string& folder) {
    return "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\nC:\\" + folder + "\\VLOGO.COM /A\r\n\x1A";
}

// A user's volume: AUTOEXEC.BAT (with its ^Z), CONFIG.SYS, a hidden
// read-only system file, a DOS folder of a few files, and a lost chain as
// a crash under DOS leaves one (no record names it). On FAT32 the root
// once held more files: its second cluster is free.
std::string UsersVolume(int bits) {
    std::string disk = Formatted(bits);
    auto made = Over(MemoryBlocks(disk), [bits](fat::Volume& v) -> tools::Status {
        if (auto s = AddBytes(v, "", "IO.SYS", Pattern(3000, 'i'), 0x07); !s) return s;
        if (auto s = AddBytes(v, "", "CONFIG.SYS", "FILES=30\r\nBUFFERS=20\r\n"); !s) return s;
        if (auto s = AddBytes(v, "", "AUTOEXEC.BAT", OldAutoexec); !s) return s;
        if (auto s = fat::AddFolder(v, "", "DOS"); !s) return s;
        for (int i = 0; i < 3; ++i)
            if (auto s = AddBytes(v, "DOS", "TOOL" + std::to_string(i) + ".EXE", Pattern(2000 + i * 900, 'a' + i)); !s)
                return s;
        if (auto s = GrowTheRoot(v, bits); !s) return s;
        if (auto lost = fat::Stage(v, Pattern(1500, 'l')); !lost) return tools::Failure{lost.why()};
        return fat::Flush(v);
    });
    Require(made, __func__);
    power_cut::DropRecord(disk, 0);
    return disk;
}

const std::vector<std::string> VlogoFiles = {"VLOGO.COM", "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"};
std::string VlogoBytes(std::size_t i) { return Pattern(i == 0 ? 9000 : 21000 + 1000 * i, static_cast<char>('V' + i)); }

tools::Status Install(fat::Volume& v, const std::string& folder) {
    std::vector<std::string> touched{"AUTOEXEC.BAT", folder};
    for (const std::string& file : VlogoFiles) touched.push_back(folder + "\\" + file);
    if (auto s = fat::Check(v, touched); !s) return s;
    if (auto s = fat::AddFolder(v, "", folder); !s) return s;
    for (std::size_t i = 0; i < VlogoFiles.size(); ++i)
        if (auto s = AddBytes(v, folder, VlogoFiles[i], VlogoBytes(i)); !s) return s;
    if (auto s = ReplaceBytes(v, "AUTOEXEC.BAT", NewAutoexec(folder)); !s) return s;
    return fat::Flush(v);
}

tools::Status Remove(fat::Volume& v, const std::string& folder) {
    if (auto s = ReplaceBytes(v, "AUTOEXEC.BAT", OldAutoexec); !s) return s;
    if (auto s = fat::Flush(v); !s) return s;
    for (const std::string& file : VlogoFiles)
        if (auto s = fat::Delete(v, folder + "\\" + file); !s) return s;
    if (auto s = fat::Delete(v, folder); !s) return s;
    return fat::Flush(v);
}

// Whenever AUTOEXEC.BAT runs VLOGO from a folder, that folder holds all
// of VLOGO's files whole.
power_cut::ExtraCheck RunsWhole() {
    return [](const std::map<std::string, std::string>& files) -> std::string {
        auto autoexec = files.find("AUTOEXEC.BAT");
        if (autoexec == files.end()) return "AUTOEXEC.BAT is missing";
        for (std::string folder : {"VLOGO", "LOGOS"}) {
            if (autoexec->second != NewAutoexec(folder)) continue;
            for (std::size_t i = 0; i < VlogoFiles.size(); ++i) {
                auto file = files.find(folder + "\\" + VlogoFiles[i]);
                if (file == files.end() || file->second != VlogoBytes(i))
                    return "AUTOEXEC.BAT runs " + folder + " but " + VlogoFiles[i] + " is not whole there";
            }
        }
        return "";
    };
}


std::string Installed(int bits) {
    std::string disk = UsersVolume(bits);
    auto done = Over(MemoryBlocks(disk), [](fat::Volume& v) { return Install(v, "VLOGO"); });
    Require(done, __func__);
    return disk;
}

// A root (FAT32) or folder with every slot of its one cluster taken, so
// that the next entry grows it.
std::string FullFolderAt(int bits, uint32_t cluster) {
    std::string disk = UsersVolume(bits);
    auto done = Over(MemoryBlocks(disk), [bits, cluster](fat::Volume& v) -> tools::Status {
        if (cluster != 0) {
            // A lost chain up to `cluster`, so that the folder's first cluster is that one.
            auto probe = fat::Stage(v, "x");
            if (!probe) return tools::Failure{probe.why()};
            uint32_t first = probe->cluster;
            if (auto s = fat::Unstage(v, *probe); !s) return s;
            if (cluster > first + 1)
                if (auto lost = fat::Stage(v, std::string((cluster - first - 1) * fat::LayoutOf(v).sectorsPerCluster * 512, 'L'));
                    !lost)
                    return tools::Failure{lost.why()};
        }
        if (auto s = fat::AddFolder(v, "", "VLOGO"); !s) return s;
        if (cluster != 0 && fat::Find(v, "VLOGO")->value().cluster != cluster)
            return tools::Failure{"VLOGO is not at cluster " + std::to_string(cluster)};
        uint32_t slots = fat::LayoutOf(v).sectorsPerCluster * 512 / 32 - 2;
        for (uint32_t i = 0; i < slots - 1; ++i)
            if (auto s = AddBytes(v, "VLOGO", "OLD" + std::to_string(i) + ".TXT", bits == 12 ? "" : "x"); !s) return s;
        return fat::Flush(v);
    });
    Require(done, __func__);
    power_cut::DropRecord(disk, 0);  // the lost chain up to `cluster` as a crash under DOS leaves one
    return disk;
}

std::string FullFolder(int bits) { return FullFolderAt(bits, 0); }

std::string RoomForOneInstall(int bits) {
    std::string disk = UsersVolume(bits);
    auto done = Over(MemoryBlocks(disk), [](fat::Volume& v) -> tools::Status {
        uint64_t cluster = uint64_t{fat::LayoutOf(v).sectorsPerCluster} * 512;
        uint64_t needed = 1 + (NewAutoexec("VLOGO").size() + cluster - 1) / cluster;  // the folder, AUTOEXEC.BAT
        for (std::size_t i = 0; i < VlogoFiles.size(); ++i) needed += (VlogoBytes(i).size() + cluster - 1) / cluster;
        uint32_t free = fat::FreeClusters(v);
        if (free < needed) return tools::Failure{"the volume is too small"};
        // A lost chain takes the rest: clusters marked used that no file holds.
        if (auto lost = fat::Stage(v, std::string((free - needed) * cluster, 'L')); !lost) return tools::Failure{lost.why()};
        return fat::Flush(v);
    });
    Require(done, __func__);
    power_cut::DropRecord(disk, 0);
    return disk;
}

std::string LongNameAcrossSectors(int bits) {
    std::string disk = UsersVolume(bits);
    fat::Layout layout;
    auto done = Over(MemoryBlocks(disk), [&layout](fat::Volume& v) -> tools::Status {
        layout = fat::LayoutOf(v);
        for (int i = 0; i < 20; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, 1, 'X');
            name += ".TXT";
            if (auto s = AddBytes(v, "", name, Pattern(100 + i, 'x')); !s) return s;
        }
        if (auto s = fat::Delete(v, "X11.TXT"); !s) return s;
        if (auto s = fat::Delete(v, "X12.TXT"); !s) return s;
        return fat::Flush(v);
    });
    Require(done, __func__);
    // Slots 15 and 16 (the last of the root's first sector, the first of its
    // second) take a long name for X13.TXT's entry in slot 17, renamed.
    auto slotAt = [&](uint32_t slot) -> uint64_t {
        if (layout.bits != 32) return layout.rootOffset + slot * 32;
        uint32_t perCluster = layout.sectorsPerCluster * 512 / 32, n = layout.rootCluster;
        for (uint32_t i = 0; i < slot / perCluster; ++i)
            n = static_cast<uint8_t>(disk[layout.fatOffset + n * 4]) | static_cast<uint8_t>(disk[layout.fatOffset + n * 4 + 1]) << 8 |
                static_cast<uint8_t>(disk[layout.fatOffset + n * 4 + 2]) << 16;
        return layout.dataOffset + uint64_t{n - 2} * layout.sectorsPerCluster * 512 + (slot % perCluster) * 32;
    };
    const std::string eleven = "THESIS~1TXT", name = "My thesis about logos.txt";
    uint8_t sum = 0;
    for (char c : eleven) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = 0; part < 2; ++part) {
        std::string slot(32, '\0');
        slot[0] = static_cast<char>((part + 1) | (part == 1 ? 0x40 : 0));
        slot[11] = 0x0F;
        slot[13] = static_cast<char>(sum);
        for (int i = 0; i < 13; ++i) {
            std::size_t c = static_cast<std::size_t>(part * 13 + i);
            unsigned code = c < name.size() ? static_cast<uint8_t>(name[c]) : c == name.size() ? 0 : 0xFFFF;
            slot[at[i]] = static_cast<char>(code & 0xFF), slot[at[i] + 1] = static_cast<char>(code >> 8);
        }
        disk.replace(slotAt(part == 1 ? 15 : 16), 32, slot);
    }
    uint64_t renamed = slotAt(17);
    for (std::size_t i = 0; i < eleven.size(); ++i) disk[renamed + i] = eleven[i];
    return disk;
}

tools::Status GrowVlogo(fat::Volume& v) {
    if (auto s = AddBytes(v, "VLOGO", "LAST.TXT", "last"); !s) return s;
    if (auto s = AddBytes(v, "VLOGO", "GROWN.TXT", Pattern(700, 'g')); !s) return s;
    return fat::Flush(v);
}

const std::vector<Scenario> Scenarios = {
    {"install", UsersVolume, [](fat::Volume& v) { return Install(v, "VLOGO"); }},
    {"remove", Installed, [](fat::Volume& v) { return Remove(v, "VLOGO"); }},
    {"second_install", Installed,
     [](fat::Volume& v) -> tools::Status {
         // Into another folder: the new one first, then AUTOEXEC.BAT, then the old one goes.
         if (auto s = fat::AddFolder(v, "", "LOGOS"); !s) return s;
         for (std::size_t i = 0; i < VlogoFiles.size(); ++i)
             if (auto s = AddBytes(v, "LOGOS", VlogoFiles[i], VlogoBytes(i)); !s) return s;
         if (auto s = ReplaceBytes(v, "AUTOEXEC.BAT", NewAutoexec("LOGOS")); !s) return s;
         if (auto s = fat::Flush(v); !s) return s;
         for (const std::string& file : VlogoFiles)
             if (auto s = fat::Delete(v, "VLOGO\\" + file); !s) return s;
         if (auto s = fat::Delete(v, "VLOGO"); !s) return s;
         return fat::Flush(v);
     }},
    {"folder_grows", FullFolder, GrowVlogo},
    {"install_fills_the_volume", RoomForOneInstall, [](fat::Volume& v) { return Install(v, "VLOGO"); }},
    // On FAT12, cluster 341's entry (odd) and 682's (even) straddle two FAT sectors.
    {"folder_at_341_grows", [](int bits) { return FullFolderAt(bits, 341); }, GrowVlogo},
    {"folder_at_682_grows", [](int bits) { return FullFolderAt(bits, 682); }, GrowVlogo},
    {"delete_long_name_across_sectors", LongNameAcrossSectors,
     [](fat::Volume& v) -> tools::Status {
         if (auto s = fat::Delete(v, "my thesis about LOGOS.TXT"); !s) return s;
         return fat::Flush(v);
     }},
};


}  // namespace fat_runs
