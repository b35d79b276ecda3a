#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/import_session.h"

namespace selvano {

// What the main view model uses of an import session; ImportScoring is the
// real one, tests drive fakes. Handlers are set before Start and raised on
// the session's threads; Group after AllScored; Dispose stops and waits.
class ScoringSession {
public:
    virtual ~ScoringSession() = default;
    virtual void OnChanged(ImportSession::ChangedHandler handler) = 0;
    virtual void OnAllScored(ImportSession::AllScoredHandler handler) = 0;
    virtual void Start() = 0;
    virtual void Dispose() = 0;
    virtual GroupingResult Group() = 0;
    // Milliseconds since the session began.
    virtual double Now() const = 0;
    virtual std::size_t Count() const = 0;
    // The import session itself, when there is one (the job task decodes
    // from its queue).
    virtual ImportSession* Import() { return nullptr; }
    // Decodes this frame next.
    virtual void Prioritize(const std::string& path) = 0;
    // The frame's display image, made again when it is no longer kept;
    // blocks, so callers run it on a background task. None when it cannot
    // be had.
    virtual std::shared_ptr<const Bitmap> Display(const std::string& /*path*/) { return nullptr; }
    // Frames whose files could not be kept for a job after the card is
    // pulled.
    virtual std::size_t NotKept() const { return 0; }
};

// The real session over an ImportSession.
class ImportScoring : public ScoringSession {
public:
    // store: where the frames' files are kept while the card is in; none
    // keeps nothing.
    ImportScoring(const std::vector<CardFrame>& frames, Processor& engine, std::shared_ptr<FrameStore> store = nullptr)
        : session_(frames, engine, std::nullopt, ImportSession::KeepBytes, std::move(store)) {}
    ~ImportScoring() override { session_.Dispose(); }

    void OnChanged(ImportSession::ChangedHandler handler) override { session_.OnChanged(std::move(handler)); }
    void OnAllScored(ImportSession::AllScoredHandler handler) override { session_.OnAllScored(std::move(handler)); }
    void Start() override { session_.Start(); }
    void Dispose() override { session_.Dispose(); }
    GroupingResult Group() override { return session_.Group(); }
    double Now() const override { return session_.Now(); }
    std::size_t Count() const override { return session_.Frames().size(); }
    ImportSession* Import() override { return &session_; }
    void Prioritize(const std::string& path) override { session_.Prioritize(path); }
    std::shared_ptr<const Bitmap> Display(const std::string& path) override { return session_.Display(path); }
    std::size_t NotKept() const override { return session_.Kept() ? session_.Kept()->Missed() : 0; }

private:
    ImportSession session_;
};

}  // namespace selvano
