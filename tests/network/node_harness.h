/*
 * Puts one JobNumberNode under full control of a test: time moves only through SimClock, and the
 * network is a list of captured packets. What the node sends lands in CaptureTransport::Sent,
 * where Opened and SentOf decode it. Packets of invented peers take the opposite way, from Status,
 * Row or Pulse through From and Seal into Deliver. The harness's codec and the node must use the
 * same key and studio, or neither could read the other.
 */
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "network/job_number_node.h"
#include "network/lan_codec.h"
#include "network/wire.h"
#include "tests/network/sim_lan.h"

namespace selvano {

// Keeps what the node sends; the test delivers packets by hand.
class CaptureTransport final : public ILanTransport {
public:
    void Start(PacketCallback onPacket) override { callback_ = std::move(onPacket); }
    // Copies the bytes, because a span does not own them and the sender may reuse its buffer.
    void Send(std::span<const std::uint8_t> packet) override { Sent.emplace_back(packet.begin(), packet.end()); }
    void Dispose() override { Disposed = true; }

    // Calls the node's handler on the test's own thread, before returning. Packets that come
    // before Start or after Dispose are silently dropped.
    void Deliver(const std::vector<std::uint8_t>& packet, const std::string& from) {
        if (callback_ && !Disposed) callback_(packet, from);
    }

    std::vector<std::vector<std::uint8_t>> Sent;
    bool Disposed = false;

private:
    PacketCallback callback_;
};

// Counts saves and can be told to fail them.
class RecordingStore final : public InMemoryJobNumberStore {
public:
    void Save(std::span<const JobNumberRow> rows) override {
        // Thrown before anything changes, so a failed save leaves both the counter and the stored
        // rows as they were.
        if (FailSaves) throw IoError("disk full");
        ++Saves;
        InMemoryJobNumberStore::Save(rows);
    }
    std::vector<JobNumberRow> Stored() const { return Rows(); }

    int Saves = 0;
    bool FailSaves = false;
};

// The text must be a valid GUID, since the parse result is dereferenced without a check.
inline Guid GuidOf(const std::string& text) { return *Guid::Parse(text); }

inline std::vector<std::uint8_t> TestLanKey() { return std::vector<std::uint8_t>(32, 0x42); }

// One node on a captured transport in simulated time, and the packets of
// made-up peers.
struct NodeHarness {
    std::shared_ptr<SimClock> Clock = std::make_shared<SimClock>();
    std::shared_ptr<CaptureTransport> Transport = std::make_shared<CaptureTransport>();
    std::shared_ptr<RecordingStore> Store = std::make_shared<RecordingStore>();
    // Built from the same key and studio as Options(). A test that changes either for the node can
    // no longer read its packets with this codec.
    LanCodec Codec{Wire::DeriveKey(TestLanKey(), "ABC"), LanCodec::StudioBytes("ABC")};
    Guid Me = GuidOf("0b000000-0000-4000-8000-000000000000");
    std::unique_ptr<JobNumberNode> Node;
    std::vector<std::string> Warnings;
    std::vector<RenumberInfo> Renumbered;
    std::vector<JobSavedAnnouncement> Saved;
    // Shared by all invented peers and raised with every sealed packet. Each sender's counters
    // therefore have gaps but still rise: with two peers taking turns, one gets 1 and 3, the other
    // 2 and 4.
    std::uint64_t PeerCounter = 1;
    // Separate from the node's own generator, so sealing more packets does not shift the node's
    // random choices.
    std::mt19937_64 Random{7};

    JobNumberNodeOptions Options() const {
        JobNumberNodeOptions o;
        o.Studio = "ABC";
        o.LanKey = TestLanKey();
        o.PcId = Me;
        o.Clock = Clock;
        o.Random.seed(11);
        return o;
    }

    // Call this before Start to run with other options. The listeners are attached before the node
    // starts, so events raised while starting are recorded too.
    void Make(JobNumberNodeOptions o) {
        Node = std::make_unique<JobNumberNode>(std::move(o), Transport, Store);
        Node->OnNetworkWarning([this](const std::string& w) { Warnings.push_back(w); });
        Node->OnRenumbered([this](const RenumberInfo& r) { Renumbered.push_back(r); });
        Node->OnJobSavedReceived([this](const JobSavedAnnouncement& a) { Saved.push_back(a); });
    }
    void Start() {
        if (!Node) Make(Options());
        Node->Start();
    }

    // Decodes everything sent since the last ClearSent, anew at each call. Packets the codec
    // cannot open are left out, so a count taken here can be lower than Sent.size().
    std::vector<LanMessage> Opened() const {
        std::vector<LanMessage> out;
        for (const auto& p : Transport->Sent) {
            LanMessage m;
            if (Codec.TryOpen(p, m) == LanOpenResult::Opened) out.push_back(std::move(m));
        }
        return out;
    }
    std::vector<LanMessage> SentOf(LanMessageType type) const {
        std::vector<LanMessage> out;
        for (auto& m : Opened()) {
            if (m.Type == static_cast<std::uint8_t>(type)) out.push_back(std::move(m));
        }
        return out;
    }
    // Call this before the step under test, so that SentOf returns only what that step caused.
    void ClearSent() { Transport->Sent.clear(); }

    std::vector<std::uint8_t> Seal(const Guid& from, LanMessageType type, const BodyWriter& body) {
        // Stamped with the simulated time of sealing. A test can keep the bytes, move the clock
        // and deliver them late, or deliver them twice. The shift clears the top bit, so the value
        // also fits a signed 64-bit integer.
        return Codec.Seal(static_cast<std::uint8_t>(type), from, PeerCounter++, Clock->NowMs(), Random() >> 1, body);
    }
    void From(const Guid& peer, LanMessageType type, const BodyWriter& body) {
        Transport->Deliver(Seal(peer, type, body), "10.0.0.9:47215");
    }
    void Status(const Guid& peer, const std::string& week, bool full, std::uint32_t queryId, std::int32_t highest,
                const std::vector<JobNumberRow>& rows = {}) {
        // The fields carry no names on the wire, so their order and widths here must match what
        // the node reads.
        From(peer, LanMessageType::Status, [&](Wire::Writer& w) {
            w.Week(week);
            w.U8(full ? 1 : 0);
            w.U32(queryId);
            w.I32(highest);
            LanCodec::WriteEntries(w, rows);
        });
    }
    void Row(const Guid& peer, LanMessageType type, const JobNumberRow& row) {
        From(peer, type, [&](Wire::Writer& w) { Wire::WriteEntry(w, row); });
    }
    void Pulse(const Guid& peer, const std::vector<JobNumberRow>& rows = {}) {
        From(peer, LanMessageType::Pulse, [&](Wire::Writer& w) { LanCodec::WriteEntries(w, rows); });
    }

    // A missing row comes back default-constructed instead of raising an error, so check a field
    // that a real row would have set.
    JobNumberRow Find(const std::string& week, std::int32_t seq) const {
        for (const auto& r : Node->Rows()) {
            if (r.Week == week && r.Seq == seq) return r;
        }
        return {};
    }

    template <typename T>
    static bool Ready(const std::future<T>& f) {
        // A zero wait only asks for the state, so it can serve as the condition while simulated
        // time advances.
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Simulated milliseconds until the future is ready, -1 after limitMs.
    template <typename T>
    std::int64_t Await(const std::future<T>& f, std::int64_t limitMs = 60'000) {
        // The result is elapsed simulated time, 0 if the future was ready at once, which keeps -1
        // free to mean that the limit was reached.
        const std::int64_t start = Clock->NowMs();
        if (!Clock->AdvanceUntil([&] { return Ready(f); }, limitMs)) return -1;
        return Clock->NowMs() - start;
    }
};

inline JobNumberRow MakeRow(const std::string& week, std::int32_t seq, network::JobState state, const Guid& owner,
                            std::int64_t stamp, std::int32_t epoch = 0) {
    // Fields without a parameter, such as Temporary and OldSeq, keep their defaults; a test that
    // needs them sets them on the returned row.
    JobNumberRow r;
    r.Week = week;
    r.Seq = seq;
    r.Epoch = epoch;
    r.State = state;
    r.Owner = owner;
    r.StampMs = stamp;
    return r;
}

}  // namespace selvano
