#pragma once
// H.264 as MP4 carries it: the NAL units of a packet, the parameter sets and
// the ids that tie a slice to them, and the avcC record
// (AVCDecoderConfigurationRecord) that holds them. What lets pictures of
// another encoder stand beside a source's own in one track: its parameter
// sets go into the source's record under ids of their own, its packets take
// the source's framing. Plain bytes: FFmpeg's public interface reads no
// parameter-set ids, its bitstream filters (extract_extradata,
// filter_units) drop units but keep a packet's framing, and its MP4 muxer
// frames an Annex B packet with four-byte sizes whatever the source's
// record says. Internal to the media layer.

#include "NalUnits.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace media::av {

using AvcBytes = NalBytes;
using AvcSpan = NalSpan;

// The nal_unit_type values this layer acts on.
inline constexpr int kNalSlice = 1;  // a slice of a picture that is not IDR
inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSei = 6;
inline constexpr int kNalSequenceParameterSet = 7;
inline constexpr int kNalPictureParameterSet = 8;
inline constexpr int kNalAccessUnitDelimiter = 9;

// The largest seq_parameter_set_id and pic_parameter_set_id H.264 allows.
inline constexpr int kMaxSpsId = 31;
inline constexpr int kMaxPpsId = 255;

struct NalUnit {
    int type = 0;    // nal_unit_type
    int refIdc = 0;  // nal_ref_idc
    AvcSpan bytes;   // from the header byte on, without start code or length; in the packet's memory
};

// The units of a packet framed as MP4 and Matroska hold them: each behind
// its size in `lengthSize` (1 to 4) big-endian bytes. Throws MediaError when
// a size runs past the packet.
std::vector<NalUnit> SplitLengthPrefixed(AvcSpan packet, int lengthSize);
// The units of a packet in Annex B form (an encoder's own, a transport
// stream's): each behind a start code 00 00 01 or 00 00 00 01. Zero bytes
// before a start code belong to the stream, not to the unit before it.
// Throws MediaError when anything but zero bytes comes before the first
// start code.
std::vector<NalUnit> SplitAnnexB(AvcSpan packet);

// Whether the units hold a slice of an IDR picture: only there may a group
// of pictures start that needs nothing before it. An I-picture of an open
// group is flagged key by its container, but the pictures that follow it in
// decoding order and precede it on display refer to the group before.
bool HoldsIdrSlice(const std::vector<NalUnit>& units);

// seq_parameter_set_id of a sequence parameter set unit (header byte
// included). Throws MediaError when the unit is too short or the id out of
// range.
int SequenceParameterSetId(AvcSpan sps);

struct PictureParameterSetIds {
    int pps = 0;  // pic_parameter_set_id
    int sps = 0;  // the seq_parameter_set_id it refers to
};
// The ids of a picture parameter set unit (header byte included). Throws
// MediaError as SequenceParameterSetId does.
PictureParameterSetIds PictureParameterSetIdsOf(AvcSpan pps);

// Sequence and picture parameter set units, header bytes included, in their
// order.
struct ParameterSets {
    std::vector<AvcBytes> sequence;
    std::vector<AvcBytes> picture;
};

// What a sequence parameter set says of how the slice headers that use it
// code their first fields, up to idr_pic_id.
struct AvcSliceHeaderCoding {
    int frameNumBits = 4;               // log2_max_frame_num_minus4 + 4
    bool frameMbsOnly = true;           // frame_mbs_only_flag: no field_pic_flag
    bool separateColourPlanes = false;  // separate_colour_plane_flag: a colour_plane_id
};
// Throws MediaError when the unit ends before frame_mbs_only_flag.
AvcSliceHeaderCoding SliceHeaderCodingOf(AvcSpan sps);

// pic_parameter_set_id of a slice unit (header byte included).
int SlicePictureParameterSetId(AvcSpan slice);

// Two IDR pictures in a row must differ in idr_pic_id, which an encoder
// that starts with an IDR numbers from 0 whatever came before. The id of an
// IDR slice unit (header byte included), coded as `coding` says.
unsigned IdrPictureId(AvcSpan idrSlice, const AvcSliceHeaderCoding& coding);
// An idr_pic_id other than `id`, whose code is as long as that of `id` or
// a byte longer: CABAC starts a slice's data on a byte, so the bits after
// the field may move by whole bytes only.
unsigned OtherIdrPictureId(unsigned id);
// The IDR slice unit with idr_pic_id `id`; throws MediaError when its code
// would move the slice's data off its byte.
AvcBytes WithIdrPictureId(AvcSpan idrSlice, const AvcSliceHeaderCoding& coding, unsigned id);

// The parameter sets among a packet's units (in-band ones).
ParameterSets InBandParameterSets(const std::vector<NalUnit>& units);
// The parameter sets of an encoder's extradata, which libx264 gives in
// Annex B form when asked for a global header, and a muxer or an encoder
// set to MP4 framing gives as an avcC record; none when it is empty (the
// sets are in-band). Throws MediaError when it is neither.
ParameterSets ExtradataParameterSets(AvcSpan extradata);

// The fields an avcC record of the High profiles (100, 110, 122, 144) adds
// after its parameter sets, kept as read so that the record is written back
// as it was (its reserved bits as the ones the format asks for).
struct AvcHighProfileFields {
    int chromaFormat = 1;  // chroma_format_idc
    int bitDepthLumaMinus8 = 0;
    int bitDepthChromaMinus8 = 0;
    std::vector<AvcBytes> sequenceParameterSetExtensions;
};

struct AvcConfig {
    std::uint8_t profile = 0;        // AVCProfileIndication
    std::uint8_t compatibility = 0;  // profile_compatibility: the constraint flags
    std::uint8_t level = 0;          // AVCLevelIndication
    int lengthSize = 4;              // bytes of each unit's size in a sample, 1 to 4 (writers use 1, 2 or 4)
    ParameterSets sets;
    // Absent for other profiles, and where an older writer left the fields
    // out of a High profile's record.
    std::optional<AvcHighProfileFields> high;
};

// Throws MediaError when `record` is not a whole avcC record of version 1.
AvcConfig ReadAvcConfig(AvcSpan record);
// Throws MediaError when the record cannot hold `config` (more parameter
// sets than its counts take, a unit longer than its 16-bit size).
AvcBytes WriteAvcConfig(const AvcConfig& config);

// The parameter-set ids a track uses, from its record and its in-band sets.
struct UsedParameterSetIds {
    std::bitset<kMaxSpsId + 1> sps;
    std::bitset<kMaxPpsId + 1> pps;

    void Add(const ParameterSets& sets);
};

// An id that neither a sequence nor a picture parameter set uses yet: for an
// encoder that gives both the same id (libx264's sps-id). The highest free
// one, since encoders number their sets from 0 and a set the scan did not
// reach is least likely to take it. None when every id from 0 to 31 is
// taken by the one kind or the other.
std::optional<int> FreeSharedId(const UsedParameterSetIds& used);

// An encoder's Annex B packet framed with sizes of `lengthSize` bytes, its
// parameter sets dropped: they belong in the record, which under an avc1
// sample entry holds every set the pictures use. Access unit delimiters and SEI
// stay: a sample may hold both, and SEI carries what a decoder acts on
// (recovery points, buffering and picture timing). Throws MediaError when a
// unit is too long for the size's bytes.
AvcBytes ToLengthPrefixed(AvcSpan annexB, int lengthSize);

// The source's record with `edge`'s parameter sets after its own, its
// profile, level, length size and High profile fields as they are: one
// sample entry for the source's pictures and an encoder's. Throws
// MediaError when an id of `edge` is one of the source's, or the record
// cannot hold them all.
AvcBytes JoinedAvcConfig(const AvcConfig& source, const ParameterSets& edge);

} // namespace media::av
