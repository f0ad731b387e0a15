// Carrying out a plan on drive C: all or nothing, over DriveOperations.
#include "setup/apply.h"

namespace setup {

namespace {

std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A step as done ("C:\AUTOEXEC.BAT put in place") or as still to do.
std::string Described(const Step& step, bool done) {
    switch (step.kind) {
    case Step::Kind::PutInPlace:
        return DosName(step.to) + (done ? " put in place" : " put in place (its new bytes are at " + DosName(step.path) + ")");
    case Step::Kind::Delete: return DosName(step.path) + " deleted";
    case Step::Kind::RemoveFolder: return DosName(step.path) + " removed";
    }
    return "";
}

// Deletes what the run made and checks that none of it is left: the
// clause that ends the message.
std::string TakeBack(const DriveOperations& drive, const Plan& plan, bool leftoversDeleted, bool written,
                     bool noted) {
    std::string unchanged = "nothing was changed";
    if (leftoversDeleted) {
        std::vector<std::string> names;
        for (const std::string& path : plan.leftovers) names.push_back(DosName(path));
        unchanged += " (but for leftovers of an earlier run, deleted: " + List(names) + ")";
    }
    if (!written) return unchanged;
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
    // Then the drive is read as the disk holds it, not as this machine's
    // cache of it shows it (which keeps writes a full host file system refused).
    auto flushed = drive.flush();
    if (drive.forgetCache) drive.forgetCache();
    else if (!flushed)
        return "what it made was taken back, but the disk took no more writes: the drive may not be as it was";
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
    // A failed mtools run can leave clusters taken that no file holds: with
    // every file and folder gone again, they are freed, and the FAT read
    // again from the disk says whether it is as it was.
    if (left.empty() && unknown.empty() && noted) {
        std::string notFreed = "the FAT read again shows them taken";
        if (drive.freeClustersTakenSince) {
            auto freed = drive.freeClustersTakenSince();
            auto mended = drive.flush();
            if (drive.forgetCache) drive.forgetCache();
            if (!freed) notFreed = freed.why();
            else if (!mended) notFreed = mended.why();
        }
        auto still = drive.clustersTakenSince ? drive.clustersTakenSince() : tools::Outcome<uint32_t>(0u);
        if (!still) {
            unknown.push_back("clusters that no file holds");
            unreadable = still.why();
        } else if (*still > 0) {
            left.push_back("a FAT with " + std::to_string(*still) +
                           " entries that no file accounts for (fsck.fat -a mends them; " + notFreed + ")");
        }
    }
    std::string told;
    if (!left.empty()) told = "what it made could not all be taken back: " + List(left) + " left on the drive";
    if (!unknown.empty())
        told += (told.empty() ? "" : "; ") + std::string("the drive can no longer be read (") + unreadable +
                "), so whether it still holds " + List(unknown) + " cannot be told";
    if (!told.empty()) return told;
    return unchanged;
}

}  // namespace

Applied Apply(const DriveOperations& drive, const Plan& plan) {
    Applied applied;
    bool leftoversDeleted = false, written = false;
    bool noted = false;  // the free clusters, before the run writes
    auto fail = [&](const std::string& why) {
        applied.why = why + "; " + TakeBack(drive, plan, leftoversDeleted, written, noted);
        return applied;
    };
    auto interruption = [&] {
        applied.interrupted = true;
        return fail("interrupted");
    };
    if (drive.interrupted()) return interruption();
    if (!plan.leftovers.empty()) {
        if (auto deleted = drive.deleteFiles(plan.leftovers); !deleted) return fail(deleted.why());
        leftoversDeleted = true;
        if (drive.interrupted()) return interruption();
    }
    if (!plan.folders.empty() || !plan.files.empty()) {
        if (drive.noteFreeClusters) {
            if (auto free = drive.noteFreeClusters(); !free) return fail(free.why());
            noted = true;
        }
        written = true;
        if (auto written = drive.write(plan.folders, plan.files); !written) return fail(written.why());
        if (drive.interrupted()) return interruption();
    }
    // Everything the steps put in place is on the disk before the first.
    if (auto flushed = drive.flush(); !flushed) return fail(flushed.why());
    // mtools can say a copy went well when the host file system refused it:
    // each new file is read again (a write refused never reached the cache,
    // and the flush says what the cache could not pass on).
    if (drive.holds) {
        for (const NewFile& file : plan.files) {
            auto held = drive.holds(file);
            if (!held) return fail(held.why());
            if (!*held) return fail(DosName(file.path) + ": read again, it is not as written (mtools said it was)");
        }
    }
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
        if (!made) {
            std::vector<std::string> undone;
            for (std::size_t j = i; j < plan.steps.size(); ++j) undone.push_back(Described(plan.steps[j], false));
            drive.flush();
            applied.why = made.why() + "; on the drive now: " +
                          (done.empty() ? std::string(plan.files.empty() ? "" : "the new files, ") : List(done) + ", ") +
                          "not done: " + List(undone);
            return applied;
        }
        done.push_back(Described(step, true));
    }
    if (auto flushed = drive.flush(); !flushed) {
        applied.why = flushed.why() + (plan.steps.empty() ? "" : "; the changes may not all have reached the disk");
        return applied;
    }
    applied.done = true;
    return applied;
}

}  // namespace setup
