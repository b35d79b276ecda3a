#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace selvano {

// The job folders below a buffer or archive base: base/<yyyy>/W*/<job> with
// a tarif.json in the job folder.
//
// Stateless and thread-safe; needs no lock, so the carrier and the job index
// may walk one base at the same time.
struct JobFolders {
    // Calls visit for every job folder (absolute or as base was given), each
    // level in ordinal order of the paths. A level is listed only when the walk
    // reaches it; a folder that is missing or cannot be listed counts as
    // empty. Exceptions of visit end the walk and reach the caller.
    static void Walk(const std::string& base, const std::function<void(const std::string&)>& visit);

    // Walk collected into a list.
    static std::vector<std::string> List(const std::string& base);

    // True for a name of exactly four ASCII digits.
    static bool IsYearName(const std::string& name);

    // Deletes a job folder so that a kill at any moment leaves either the
    // whole job or a folder the walk no longer sees: the folder is renamed to
    // "." + its name + ".silinir" beside itself first, then removed. True
    // when nothing of it is left (also when it was missing); what a failure
    // or a kill leaves goes in FinishRemovals.
    static bool Remove(const std::string& folder);
    // Completes the removals a kill interrupted below base; returns how many
    // folders went.
    static std::int32_t FinishRemovals(const std::string& base);
};

}  // namespace selvano
