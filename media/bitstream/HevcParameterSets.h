#pragma once
// HEVC as MP4 carries it: the NAL units of a packet (two header bytes:
// type, layer, temporal id), the video, sequence and picture parameter sets
// and the ids that tie a slice to them, the hvcC record
// (HEVCDecoderConfigurationRecord) that holds them, and the random-access
// pictures a passed part may start at. What lets libx265's pictures stand
// beside a source's own in one track under an hvc1 sample entry, which
// takes parameter sets in the record only: libx265 numbers its sets 0
// whatever it is told, so its ids are rewritten here into ones the source
// leaves free, in its sets and at the head of every slice segment. Plain
// bytes, as for H.264 (see AvcParameterSets.h). Internal to the media layer.

#include "NalUnits.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media::av {

using HevcBytes = NalBytes;
using HevcSpan = NalSpan;

// The nal_unit_type values this layer acts on.
inline constexpr int kHevcRadlN = 6;  // random access decodable leading pictures
inline constexpr int kHevcRadlR = 7;
inline constexpr int kHevcRaslN = 8;  // random access skipped leading pictures: need the group before
inline constexpr int kHevcRaslR = 9;
inline constexpr int kHevcBlaWithLeading = 16;  // BLA_W_LP
inline constexpr int kHevcBlaWithRadl = 17;     // BLA_W_RADL
inline constexpr int kHevcBlaNoLeading = 18;    // BLA_N_LP
inline constexpr int kHevcIdrWithRadl = 19;     // IDR_W_RADL
inline constexpr int kHevcIdrNoLeading = 20;    // IDR_N_LP
inline constexpr int kHevcCra = 21;             // CRA_NUT
inline constexpr int kHevcLastIrap = 23;        // 22 and 23 are reserved random-access types
inline constexpr int kHevcFirstNonVcl = 32;
inline constexpr int kHevcVideoParameterSet = 32;
inline constexpr int kHevcSequenceParameterSet = 33;
inline constexpr int kHevcPictureParameterSet = 34;
inline constexpr int kHevcPrefixSei = 39;

// The largest ids HEVC allows.
inline constexpr int kHevcMaxVpsId = 15;
inline constexpr int kHevcMaxSpsId = 15;
inline constexpr int kHevcMaxPpsId = 63;

struct HevcNalUnit {
    int type = 0;        // nal_unit_type
    int layerId = 0;     // nuh_layer_id
    int temporalId = 0;  // nuh_temporal_id_plus1 - 1
    HevcSpan bytes;      // from the first header byte on, without start code or length; in the packet's memory
};

// A packet's units in either framing (see NalUnits.h). Throws MediaError
// also for a unit shorter than its two header bytes.
std::vector<HevcNalUnit> SplitHevcLengthPrefixed(HevcSpan packet, int lengthSize);
std::vector<HevcNalUnit> SplitHevcAnnexB(HevcSpan packet);

// By nal_unit_type.
constexpr bool IsHevcIrap(int type) { return type >= kHevcBlaWithLeading && type <= kHevcLastIrap; }
constexpr bool IsHevcIdr(int type) { return type == kHevcIdrWithRadl || type == kHevcIdrNoLeading; }
constexpr bool IsHevcBla(int type) { return type >= kHevcBlaWithLeading && type <= kHevcBlaNoLeading; }
constexpr bool IsHevcRasl(int type) { return type == kHevcRaslN || type == kHevcRaslR; }
constexpr bool IsHevcRadl(int type) { return type == kHevcRadlN || type == kHevcRadlR; }

// The type of a picture's first slice segment; none when the units hold no
// slice.
std::optional<int> HevcPictureType(const std::vector<HevcNalUnit>& units);

// Of pictures given by their types in decoding order, those that are the
// RASL pictures of the CRA at `cra`: its leading pictures that reference
// the group before it, and cannot be decoded once a part starts at the CRA.
// They follow it before its first trailing picture.
std::vector<std::size_t> RaslPicturesOf(std::span<const int> pictureTypes, std::size_t cra);

// The packet with its CRA slices typed as a broken link, so that a decoder
// starting there, or meeting it after other pictures, skips what it cannot
// decode: BLA_W_RADL where the CRA's RASL pictures are dropped (its RADL
// pictures may stay), else BLA_W_LP. The slice headers of both are the
// CRA's. Throws MediaError when the packet holds no CRA slice.
HevcBytes MarkedBrokenLink(HevcSpan packet, int lengthSize, bool raslDropped);

// vps_video_parameter_set_id of a video parameter set unit (header bytes
// included). Throws MediaError when the unit is too short or an id is out
// of range, as the next ones do.
int HevcVpsId(HevcSpan vps);

struct HevcSpsIds {
    int sps = 0;  // sps_seq_parameter_set_id, after the profile, tier and level, whose size grows with sub-layers
    int vps = 0;  // the video parameter set it refers to
};
HevcSpsIds HevcSpsIdsOf(HevcSpan sps);

struct HevcPpsIds {
    int pps = 0;  // pps_pic_parameter_set_id
    int sps = 0;  // the sequence parameter set it refers to
};
HevcPpsIds HevcPpsIdsOf(HevcSpan pps);

// slice_pic_parameter_set_id of a slice segment unit.
int HevcSlicePpsId(HevcSpan slice);

struct HevcParameterSets {
    std::vector<HevcBytes> video, sequence, picture;
};

// The parameter sets among a packet's units (in-band ones).
HevcParameterSets HevcInBandParameterSets(const std::vector<HevcNalUnit>& units);
// The parameter sets of extradata: an hvcC record, or Annex B as libx265
// gives it when asked for a global header; none when it is empty. Throws
// MediaError when it is neither.
HevcParameterSets HevcExtradataParameterSets(HevcSpan extradata);

// One of the record's arrays: units of one type.
struct HevcNalArray {
    bool complete = true;  // array_completeness: every unit of the type is here, none in-band
    int type = 0;          // NAL_unit_type
    std::vector<HevcBytes> units;
};

// The hvcC record's fields as they are written; the reserved bits are
// written as the ones the format asks for.
struct HevcConfig {
    int profileSpace = 0;  // general_profile_space
    bool tier = false;     // general_tier_flag
    int profile = 0;       // general_profile_idc
    std::uint32_t compatibility = 0;   // general_profile_compatibility_flags
    std::uint64_t constraints = 0;     // general_constraint_indicator_flags, 48 bits
    std::uint8_t level = 0;            // general_level_idc
    int minSpatialSegmentation = 0;    // min_spatial_segmentation_idc, 12 bits
    int parallelism = 0;               // parallelismType
    int chromaFormat = 1;              // chroma_format_idc
    int bitDepthLumaMinus8 = 0;
    int bitDepthChromaMinus8 = 0;
    std::uint16_t averageFrameRate = 0;  // in frames per 256 s; 0: unspecified
    int constantFrameRate = 0;
    int temporalLayers = 0;  // numTemporalLayers
    bool temporalIdNested = false;
    int lengthSize = 4;  // bytes of each unit's size in a sample, 1, 2 or 4
    std::vector<HevcNalArray> arrays;

    // The parameter sets of the arrays, in their order.
    HevcParameterSets Sets() const;
};

// Throws MediaError when `record` is not a whole hvcC record of version 1.
HevcConfig ReadHevcConfig(HevcSpan record);
// Throws MediaError when the record cannot hold `config` (more arrays or
// units than its counts take, a unit longer than its 16-bit size).
HevcBytes WriteHevcConfig(const HevcConfig& config);

struct HevcIds {
    int vps = 0, sps = 0, pps = 0;
    friend bool operator==(const HevcIds&, const HevcIds&) = default;
};

// The parameter-set ids a track uses, from its record and its in-band sets.
struct HevcUsedIds {
    std::bitset<kHevcMaxVpsId + 1> vps;
    std::bitset<kHevcMaxSpsId + 1> sps;
    std::bitset<kHevcMaxPpsId + 1> pps;

    void Add(const HevcParameterSets& sets);
};

// Ids that `used` leaves free, for an encoder's sets now under `encoder`;
// the highest free ones, since encoders and cameras number from 0. The
// picture set's id is one whose code is as long as the encoder's, or a
// whole number of bytes longer or shorter: the slice data that follows it
// in every slice segment header starts on a byte, and moves by whole bytes
// only (so for libx265's 0: 15 to 30, or 0). None when a kind has no such
// id free.
std::optional<HevcIds> FreeHevcIds(const HevcUsedIds& used, const HevcIds& encoder = {});

// The unit with the ids `from` rewritten as `to`: a video parameter set's
// id; a sequence set's own and its video set's; a picture set's own and its
// sequence set's; a slice segment's picture set id (a field of variable
// length: the bits after it shift, and emulation prevention is made anew).
// Other units, and ids other than `from`'s, stay as they are. Throws
// MediaError when a slice's picture set id would change its length by
// other than whole bytes (see FreeHevcIds).
HevcBytes RenumberedHevcUnit(HevcSpan unit, const HevcIds& from, const HevcIds& to);
HevcParameterSets RenumberedHevcSets(const HevcParameterSets& sets, const HevcIds& from, const HevcIds& to);

// An encoder's Annex B packet renumbered and framed with sizes of
// `lengthSize` bytes, its parameter sets dropped: under hvc1 they belong in
// the record. SEI and delimiters stay. Throws MediaError for SEI that
// names a parameter set (a buffering period or the active parameter sets,
// which libx265 writes only when asked for HRD information): its ids are
// not rewritten.
HevcBytes RenumberedHevcPacket(HevcSpan annexB, const HevcIds& from, const HevcIds& to, int lengthSize);

// HDR10's static metadata, in the units its SEI messages take (0.00002
// for a chromaticity, 0.0001 cd/m² for a luminance).
struct HevcMasteringDisplay {
    std::array<std::uint16_t, 6> primaries{};  // x, y of green, blue and red, as the message orders them
    std::uint16_t whiteX = 0, whiteY = 0;
    std::uint32_t maxLuminance = 0, minLuminance = 0;
    friend bool operator==(const HevcMasteringDisplay&, const HevcMasteringDisplay&) = default;
};
struct HevcContentLight {
    std::uint16_t maxContent = 0, maxAverage = 0;  // MaxCLL and MaxFALL, in cd/m²
    friend bool operator==(const HevcContentLight&, const HevcContentLight&) = default;
};
struct HevcHdr10 {
    std::optional<HevcMasteringDisplay> display;
    std::optional<HevcContentLight> light;
};
// The HDR10 metadata among a packet's prefix SEI units (a source keeps it
// beside its random-access pictures). Throws MediaError for SEI that runs
// past its unit.
HevcHdr10 HevcHdr10Of(const std::vector<HevcNalUnit>& units);

// The source's record with `edge`'s parameter sets added to its arrays of
// their types, its profile, tier, level and other fields as they are: one
// sample entry for the source's pictures and an encoder's. Throws
// MediaError when an id of `edge` is one of the source's, or the record
// cannot hold them all.
HevcBytes JoinedHevcConfig(const HevcConfig& source, const HevcParameterSets& edge);

} // namespace media::av
