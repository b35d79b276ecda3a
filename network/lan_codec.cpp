/*
 * Builds and opens the authenticated packets of the LAN protocol. Seal writes header and body into
 * a fixed buffer and appends a truncated HMAC over both. TryOpen checks in the order format,
 * studio, MAC and only then parses the body by message type, so no body field is read from a
 * packet whose MAC does not match. The entry helpers serve both directions and report failures by
 * exceptions, which TryOpen turns into a result code.
 */
#include "network/lan_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "core/base/errors.h"

namespace selvano {

namespace {

constexpr std::uint8_t kMagic[4] = {'S', 'L', 'V', 'N'};
constexpr std::uint8_t kVersion = 1;
// Follows four magic bytes, the version at 4 and the type at 5.
constexpr std::size_t kStudioOffset = 6;

using Mac = std::array<std::uint8_t, EVP_MAX_MD_SIZE>;

// SHA-256 yields 32 bytes, of which the callers use the first 16. False when the library fails.
bool ComputeMac(const Wire::Key& key, std::span<const std::uint8_t> data, Mac& out) {
    unsigned int len = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
                &len) != nullptr &&
           len >= LanCodec::MacSize;
}

}  // namespace

LanCodec::StudioCode LanCodec::StudioBytes(std::string_view code) {
    // The length is checked on the converted text, since that is what goes into the header.
    const std::string ascii = Wire::ToAscii(code, true);
    if (ascii.size() != 3) throw ArgumentError("studio code must be 3 characters");
    return {static_cast<std::uint8_t>(ascii[0]), static_cast<std::uint8_t>(ascii[1]),
            static_cast<std::uint8_t>(ascii[2])};
}

std::vector<std::uint8_t> LanCodec::Seal(std::uint8_t type, const Guid& sender, std::uint64_t counter,
                                         std::int64_t timeMs, std::uint64_t nonce, const BodyWriter& body) const {
    std::array<std::uint8_t, MaxPacket> buffer;
    // The order and widths are the wire format that TryOpen reads back: 4 + 1 + 1 + 3 + 16 + 8 + 8
    // + 8 = 49 bytes. With the 16-byte MAC, 1407 of the 1472 bytes remain for the body.
    Wire::Writer w(buffer);
    w.Bytes(kMagic);
    w.U8(kVersion);
    w.U8(type);
    w.Bytes(studio_);
    w.Guid(sender);
    w.U64(counter);
    w.I64(timeMs);
    w.U64(nonce);
    if (body) body(w);

    Mac mac;
    // Must come after the body, because the MAC covers everything written so far.
    if (!ComputeMac(key_, w.Written(), mac)) throw ArgumentError("packet MAC failed");
    w.Bytes(std::span<const std::uint8_t>(mac.data(), MacSize));
    auto written = w.Written();
    return {written.begin(), written.end()};
}

LanOpenResult LanCodec::TryOpen(std::span<const std::uint8_t> packet, LanMessage& message) const {
    // The size test comes first; it makes the fixed offsets below valid, down to a bodiless packet
    // of 65 bytes.
    if (packet.size() < MinPacket || std::memcmp(packet.data(), kMagic, 4) != 0 || packet[4] != kVersion) {
        return LanOpenResult::Malformed;
    }
    // Tested before the MAC so that another studio's packet is reported as such and costs no HMAC.
    if (std::memcmp(packet.data() + kStudioOffset, studio_.data(), studio_.size()) != 0) {
        return LanOpenResult::OtherStudio;
    }
    const auto signedPart = packet.first(packet.size() - MacSize);
    Mac mac;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a forged MAC was right.
    if (!ComputeMac(key_, signedPart, mac) ||
        CRYPTO_memcmp(mac.data(), packet.data() + signedPart.size(), MacSize) != 0) {
        return LanOpenResult::BadMac;
    }

    try {
        Wire::Reader r(signedPart);
        // Skips the nine bytes already checked; the type among them is taken from the packet
        // directly.
        r.Take(kStudioOffset + studio_.size());
        LanMessage m;
        m.Type = packet[5];
        m.Sender = r.Guid();
        m.Counter = r.U64();
        m.TimeMs = r.I64();
        m.Nonce = r.U64();
        switch (static_cast<LanMessageType>(m.Type)) {
            case LanMessageType::Query:
                m.Week = r.Week();
                m.QueryId = r.U32();
                break;
            case LanMessageType::Status: {
                LanMessage status = ReadDurum(r);
                // Read into a separate message and copied field by field, because assigning it
                // whole would reset the header fields already in m.
                m.Week = std::move(status.Week);
                m.Full = status.Full;
                m.QueryId = status.QueryId;
                m.HighestSeq = status.HighestSeq;
                m.Entries = std::move(status.Entries);
                break;
            }
            case LanMessageType::Claim:
            case LanMessageType::Conflict:
            case LanMessageType::Commit:
            case LanMessageType::Release:
                // A single entry without a count, unlike the list in Pulse and Status.
                m.Entries.push_back(Wire::ReadEntry(r));
                break;
            case LanMessageType::Pulse:
                m.Entries = ReadEntries(r);
                break;
            case LanMessageType::JobSaved: {
                JobSavedAnnouncement saved;
                saved.JobNo = r.Str();
                saved.RelativePath = r.Str();
                saved.ArchiveId = r.Str();
                saved.UpdatedAt = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(r.I64()));
                // Not part of the body; it comes from the header.
                saved.SenderPc = m.Sender;
                m.Saved = std::move(saved);
                break;
            }
            default:
                return LanOpenResult::Malformed;
        }
        // Bytes left over after a complete body make the packet malformed.
        if (r.Remaining() != 0) return LanOpenResult::Malformed;
        // The caller's message is touched only here, so it keeps its old content on every failure.
        message = std::move(m);
        return LanOpenResult::Opened;
    } catch (const std::exception&) {
        return LanOpenResult::Malformed;
    }
}

void LanCodec::WriteEntries(Wire::Writer& w, std::span<const JobNumberRow> rows) {
    // Checked before the count is written, so a refused list adds nothing to the packet.
    if (rows.size() > MaxEntries) throw ArgumentError("too many entries for a LAN packet");
    w.U16(static_cast<std::uint16_t>(rows.size()));
    for (const auto& row : rows) Wire::WriteEntry(w, row);
}

std::vector<JobNumberRow> LanCodec::ReadEntries(Wire::Reader& r) {
    const std::size_t count = r.U16();
    // Checked before reserving, so a count of 65535 allocates nothing. Zero is valid and gives an
    // empty list.
    if (count > MaxEntries) throw InvalidDataError("count");
    std::vector<JobNumberRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(Wire::ReadEntry(r));
    return rows;
}

// The reads must stay in this order, which is that of the bytes in the body.
LanMessage LanCodec::ReadDurum(Wire::Reader& r) {
    LanMessage m;
    m.Week = r.Week();
    m.Full = r.U8() == 1;
    m.QueryId = r.U32();
    m.HighestSeq = r.I32();
    m.Entries = ReadEntries(r);
    return m;
}

}  // namespace selvano
