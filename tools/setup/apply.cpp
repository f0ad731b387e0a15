// Carrying out a plan on drive C: all or nothing, over DriveOperations.
#include "setup/apply.h"

#include <optional>

#include "common/bytes.h"

namespace setup {

namespace {

std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A step as done or still to do ("C:\AUTOEXEC.BAT put in place").
std::string Described(const Step& step) {
    switch (step.kind) {
    case Step::Kind::PutInPlace: return DosName(step.to) + " put in place";
    case Step::Kind::Delete: return DosName(step.path) + " deleted";
    case Step::Kind::RemoveFolder: return DosName(step.path) + " removed";
    }
    return "";
}

// Whether `next` may reach the disk in the same flush as `step`, in any
// order: both only take away, `next` in the folder `step` took from or
// that folder itself. Each other step is flushed before the next, so that
// the one that makes VLOGO run, or stop, lands before what depends on it.
bool SharesFlush(const Step& step, const Step& next) {
    if (step.kind == Step::Kind::PutInPlace || next.kind == Step::Kind::PutInPlace) return false;
    std::string folder = tools::Upper(Parent(step.path));
    return tools::Upper(Parent(next.path)) == folder || tools::Upper(next.path) == folder;
}

// Who frees `taken` clusters marked used that no file holds: the next
// vlogo-setup run when the volume's record names them all, else fsck.fat.
std::string WhoFrees(const DriveOperations& drive, uint32_t taken) {
    if (drive.leftRecorded)
        if (auto recorded = drive.leftRecorded(); recorded && *recorded >= taken && taken > 0)
            return taken == 1 ? "the next vlogo-setup run frees it" : "the next vlogo-setup run frees them";
    return taken == 1 ? "fsck.fat -a frees it" : "fsck.fat -a frees them";
}

// Deletes what the run made and checks, reading the drive again, that none
// of it is left: the clause that ends the message.
std::string TakeBack(const DriveOperations& drive, const Plan& plan, bool leftoversDeleted, bool written,
                     std::optional<uint32_t> freeBefore) {
    std::string unchanged = "nothing was changed";
    if (leftoversDeleted) {
        std::vector<std::string> names;
        for (const std::string& path : plan.leftovers) names.push_back(DosName(path));
        unchanged += " (but for leftovers of an earlier run, deleted: " + List(names) + ")";
    }
    if (!written) {
        // A leftover's entry went; its clusters are freed by the flush.
        if (!leftoversDeleted) return unchanged;
        if (auto flushed = drive.flush(); !flushed)
            return "the disk took no more writes after the leftovers of an earlier run were deleted (" + flushed.why() +
                   "): their clusters may be left marked used (fsck.fat -a frees them)";
        return unchanged;
    }
    std::vector<std::string> files, left;
    for (const NewFile& file : plan.files) {
        auto there = drive.exists(file.path);
        if (!there || *there) files.push_back(file.path);
    }
    if (!files.empty()) drive.deleteFiles(files);
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
        auto there = drive.exists(*it);
        if (!there || *there) drive.removeFolder(*it);
    }
    tools::Status givenBack = drive.giveBackUnplaced ? drive.giveBackUnplaced() : tools::Ok();
    if (auto flushed = drive.flush(); !flushed)
        // The take-back's own writes may not have reached the disk: none of it is said to be done.
        return "what it made could not be taken back: the disk took no more writes (" + flushed.why() +
               "), so what it holds now cannot be told";
    // What cannot be read back is not said to be left: that is not known.
    std::vector<std::string> unknown;
    std::string unreadable;
    auto look = [&](const std::string& path, const std::string& named) {
        auto there = drive.exists(path);
        if (!there) {
            unknown.push_back(named);
            if (unreadable.empty()) unreadable = there.why();
        } else if (*there) {
            left.push_back(named);
        }
    };
    for (const NewFile& file : plan.files) look(file.path, DosName(file.path));
    for (const std::string& folder : plan.folders) look(folder, DosName(folder));
    if (left.empty() && unknown.empty() && freeBefore && drive.freeClusters) {
        auto free = drive.freeClusters();
        if (!free) {
            unknown.push_back("clusters that no file holds");
            unreadable = free.why();
        } else if (*free < *freeBefore) {
            uint32_t taken = *freeBefore - *free;
            left.push_back(std::to_string(taken) + (taken == 1 ? " cluster" : " clusters") +
                           " marked used that no file holds (" + WhoFrees(drive, taken) + ")");
        }
    }
    std::string told;
    if (!left.empty()) told = "what it made could not all be taken back: " + List(left) + " left on the drive";
    if (!unknown.empty())
        told += (told.empty() ? "" : "; ") + std::string("the drive can no longer be read (") + unreadable +
                "), so whether it still holds " + List(unknown) + " cannot be told";
    if (!told.empty()) return told;
    // Clusters written for files that never got an entry and could not be
    // given back hold no file: fsck.fat frees them, and no file changed.
    if (!givenBack)
        return unchanged + " (but clusters written for it could not be given back: " + givenBack.why() +
               "; fsck.fat -a frees them)";
    return unchanged;
}

}  // namespace

std::string PlacedAs(const Plan& plan, const std::string& path) {
    for (const Step& step : plan.steps)
        if (step.kind == Step::Kind::PutInPlace && step.path == path) return step.to;
    return "";
}

Applied Apply(const DriveOperations& drive, const Plan& plan) {
    Applied applied;
    bool leftoversDeleted = false, written = false;
    std::optional<uint32_t> freeBefore;  // the FAT's free clusters before the run writes
    auto fail = [&](const std::string& why) {
        applied.why = why + "; " + TakeBack(drive, plan, leftoversDeleted, written, freeBefore);
        return applied;
    };
    auto interruption = [&] {
        applied.interrupted = true;
        return fail("interrupted");
    };
    if (drive.interrupted()) return interruption();
    if (drive.check) {
        std::vector<std::string> paths = plan.leftovers;
        paths.insert(paths.end(), plan.folders.begin(), plan.folders.end());
        for (const NewFile& file : plan.files) paths.push_back(file.path);
        for (const Step& step : plan.steps) {
            paths.push_back(step.path);
            if (!step.to.empty()) paths.push_back(step.to);
        }
        if (auto checked = drive.check(paths); !checked) return fail(checked.why());
    }
    if (!plan.leftovers.empty()) {
        if (auto deleted = drive.deleteFiles(plan.leftovers); !deleted) return fail(deleted.why());
        leftoversDeleted = true;
        if (drive.interrupted()) return interruption();
    }
    if (!plan.folders.empty() || !plan.files.empty()) {
        if (drive.freeClusters) {
            // Counted with the leftovers' clusters free, on the disk.
            if (leftoversDeleted)
                if (auto flushed = drive.flush(); !flushed) return fail(flushed.why());
            auto free = drive.freeClusters();
            if (!free) return fail(free.why());
            freeBefore = *free;
        }
        std::set<std::string> placed;
        for (const Step& step : plan.steps)
            if (step.kind == Step::Kind::PutInPlace) placed.insert(step.path);
        written = true;
        if (auto made = drive.write(plan.folders, plan.files, placed); !made) return fail(made.why());
        if (drive.interrupted()) return interruption();
    }
    // Everything the steps put in place is on the disk before the first.
    if (auto flushed = drive.flush(); !flushed) return fail(flushed.why());
    if (drive.interrupted()) return interruption();

    std::vector<std::string> done;
    if (drive.finishing) drive.finishing();
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps[i];
        tools::Status made = tools::Ok();
        switch (step.kind) {
        case Step::Kind::PutInPlace: made = drive.putInPlace(step.path, step.to); break;
        case Step::Kind::Delete: made = drive.deleteFiles({step.path}); break;
        case Step::Kind::RemoveFolder: made = drive.removeFolder(step.path); break;
        }
        bool last = i + 1 == plan.steps.size();
        if (!made) drive.flush();  // what was done so far, on the disk
        else if (last || (!drive.ordersItsChanges && !SharesFlush(step, plan.steps[i + 1]))) made = drive.flush();
        if (!made) {
            std::vector<std::string> undone;
            for (std::size_t j = i; j < plan.steps.size(); ++j) undone.push_back(Described(plan.steps[j]));
            std::string newOnes = plan.files.empty() ? "" : "the new files, ";
            if (!plan.folders.empty()) {
                std::vector<std::string> folders;
                for (const std::string& folder : plan.folders) folders.push_back(DosName(folder));
                newOnes = "the new folders " + List(folders) + (plan.files.empty() ? ", " : " and files, ");
            }
            applied.why = made.why() + "; on the drive now: " + (done.empty() ? newOnes : List(done) + ", ") +
                          "not done (or not all on the disk): " + List(undone);
            return applied;
        }
        done.push_back(Described(step));
    }
    applied.done = true;
    return applied;
}

}  // namespace setup
