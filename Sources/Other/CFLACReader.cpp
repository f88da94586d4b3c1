/*
 * Decodes FLAC through libFLAC's callbacks and hands the samples out in pieces of the caller's
 * size. openFLAC picks the container, runs the decoder through the metadata, where
 * metadataCallback fills streamInfo, and sizes sampleBuffer from it. readSamples then steps the
 * decoder whenever the buffer is used up; writeCallback runs inside that step and refills the
 * buffer. The two sides share bufferFrames and bufferIndex, which are equal exactly when nothing
 * is waiting.
 */
#include "Other/CFLACReader.h"

#include <FLAC/stream_decoder.h>

#include "Core/CFileReader.h"

namespace qel {

namespace {

const char* const kFLACReaderSource = "Sources/Other/CFLACReader";

// 2 to the power of -31, which brings the 32-bit samples into the range -1 to just below 1.
constexpr double kSampleScale = 1.0 / 2147483648.0;
// The largest block a FLAC frame may hold.
constexpr int32_t kMaxFLACBlock = 65535;

FLAC__StreamDecoder* flacDecoder(void* d) { return static_cast<FLAC__StreamDecoder*>(d); }

FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* clientData) {
    CFLACReader* r = static_cast<CFLACReader*>(clientData);
    const int32_t frames = int32_t(frame->header.blocksize);
    const int32_t channels = int32_t(frame->header.channels);
    const int32_t bits = int32_t(frame->header.bits_per_sample);
    // A frame that breaks the stream's format is not taken.
    if (channels != r->channelCount || frames > r->sampleCapacity || bits < 4 || bits > 32 ||
        r->bufferIndex != r->bufferFrames)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Moves each sample to the top of 32 bits, so one scale serves all depths: a 16-bit 16384
    // becomes 1073741824 and is read out as 0.5. The shift is done unsigned because samples may be
    // negative.
    const int32_t shift = 32 - bits;
    int32_t* out = reinterpret_cast<int32_t*>(r->sampleBuffer.data());
    for (int32_t c = 0; c < channels; ++c) {
        const FLAC__int32* in = buffer[c];
        for (int32_t j = 0; j < frames; ++j) out[int64_t(j) * channels + c] = int32_t(uint32_t(in[j]) << shift);
    }
    r->bufferFrames = frames;
    r->bufferIndex = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& in = metadata->data.stream_info;
    CFLACStreamInfo& info = static_cast<CFLACReader*>(clientData)->streamInfo;
    // openFLAC tests this flag, as the metadata can end without a STREAMINFO block having arrived.
    info.found = true;
    info.sampleRate = in.sample_rate;
    info.channels = in.channels;
    info.bitsPerSample = in.bits_per_sample;
    info.maxBlockSize = in.max_blocksize;
    info.totalFrames = in.total_samples;
}

// A frame that fails to decode is skipped by the decoder.
void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

enum class CFLACKind { kNone, kNative, kOgg };

// Tells native from Ogg FLAC by the first bytes ("fLaC", an ID3 tag before
// it, or an Ogg page).
CFLACKind sniff(const CString& path) {
    CFileReader file;
    if (CErrorTrace* e = file.open(path, false)) {
        // The error is dropped because openFLAC reports its own for kNone, naming the path.
        errorTraceFree(e);
        return CFLACKind::kNone;
    }
    uint8_t magic[4] = {};
    int32_t count = 4;
    if (CErrorTrace* e = file.readAvailable(magic, count)) {
        errorTraceFree(e);
        return CFLACKind::kNone;
    }
    if (count < 4) return CFLACKind::kNone;
    if (magic[0] == 'f' && magic[1] == 'L' && magic[2] == 'a' && magic[3] == 'C') return CFLACKind::kNative;
    if (magic[0] == 'I' && magic[1] == 'D' && magic[2] == '3') return CFLACKind::kNative;
    if (magic[0] == 'O' && magic[1] == 'g' && magic[2] == 'g' && magic[3] == 'S') return CFLACKind::kOgg;
    return CFLACKind::kNone;
}

}  // namespace

CFLACReader::~CFLACReader() { close(); }

void CFLACReader::close() {
    if (decoder) {
        // Deleting the decoder also finishes it, which closes the file it opened. sampleBuffer and
        // streamInfo are kept.
        FLAC__stream_decoder_delete(flacDecoder(decoder));
        decoder = nullptr;
    }
    bufferFrames = bufferIndex = 0;
    streamEnded = true;
}

CErrorTrace* CFLACReader::openFLAC(const CString& path) {
    close();
    const CString utf8 = path.toUtf8();
    auto fail = [&](int32_t line) {
        return errorTraceAdd(nullptr, kFLACReaderSource, line, CString::empty(),
                             "@qelstr_CFLACReader_openFLAC_Error File reader error while loading FLAC file '%1'.",
                             path);
    };
    const CFLACKind kind = sniff(path);
    if (kind == CFLACKind::kNone) return fail(__LINE__);
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    if (!d) return fail(__LINE__);
    // Cleared before the decoder runs, so that values of an earlier stream cannot pass the checks
    // below.
    streamInfo = CFLACStreamInfo();
    // The decoder keeps this pointer for its callbacks, so the reader must stay at the same
    // address while it is open.
    const FLAC__StreamDecoderInitStatus status =
        kind == CFLACKind::kOgg
            ? FLAC__stream_decoder_init_ogg_file(d, utf8.c8(), writeCallback, metadataCallback, errorCallback, this)
            : FLAC__stream_decoder_init_file(d, utf8.c8(), writeCallback, metadataCallback, errorCallback, this);
    const bool ok = status == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                    FLAC__stream_decoder_process_until_end_of_metadata(d) && streamInfo.found;
    const CFLACStreamInfo& info = streamInfo;
    if (!ok || info.channels < 1 || info.sampleRate < 1 || info.bitsPerSample < 4 || info.bitsPerSample > 32) {
        // The decoder is not yet stored in the member, so close would not free it.
        FLAC__stream_decoder_delete(d);
        return fail(__LINE__);
    }
    decoder = d;
    sampleRate = double(info.sampleRate);
    channelCount = int32_t(info.channels);
    frameCount = int64_t(info.totalFrames);
    // Frames larger than the analysis block (legal, if rare) must fit whole.
    int32_t frames = int32_t(info.maxBlockSize);
    if (frames < kSampleBufferFrames) frames = kSampleBufferFrames;
    if (frames > kMaxFLACBlock) frames = kMaxFLACBlock;
    // writeCallback refuses frames longer than this, so it must match the size given to
    // sampleBuffer below.
    sampleCapacity = frames;
    sampleBuffer.resize(int32_t(int64_t(frames) * channelCount * 4));
    bufferFrames = bufferIndex = 0;
    streamEnded = false;
    return nullptr;
}

CErrorTrace* CFLACReader::readSamples(double* const* channels, int32_t maxFrames, int32_t& framesRead) {
    if (!decoder) {
        framesRead = -1;
        return nullptr;
    }
    if (maxFrames > kSampleBufferFrames) maxFrames = kSampleBufferFrames;
    if (maxFrames < 0) maxFrames = 0;
    FLAC__StreamDecoder* d = flacDecoder(decoder);
    int32_t produced = 0;
    while (produced < maxFrames) {
        // The buffer is tested before streamEnded, so a frame delivered by the decoder's last step
        // is still handed out.
        if (bufferIndex == bufferFrames) {
            if (streamEnded) break;
            bufferFrames = bufferIndex = 0;
            // One step may deliver metadata or nothing instead of audio, so the loop goes round
            // and tests the buffer again.
            const bool ok = FLAC__stream_decoder_process_single(d) != 0;
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(d);
            // The states from END_OF_STREAM on include the abort that a refused frame causes, so
            // reading stops there too.
            if (!ok || state >= FLAC__STREAM_DECODER_END_OF_STREAM) streamEnded = true;
            continue;
        }
        int32_t k = bufferFrames - bufferIndex;
        // Copies what both sides allow: with 196 frames left and 1000 wanted, this pass takes 196
        // and later ones the other 804.
        if (k > maxFrames - produced) k = maxFrames - produced;
        const int32_t* in = reinterpret_cast<const int32_t*>(sampleBuffer.data()) + int64_t(bufferIndex) * channelCount;
        for (int32_t c = 0; c < channelCount; ++c) {
            double* out = channels[c] + produced;
            for (int32_t j = 0; j < k; ++j) out[j] = double(in[int64_t(j) * channelCount + c]) * kSampleScale;
        }
        bufferIndex += k;
        produced += k;
    }
    // A stream that ends midway gives a short count first and -1 on the next call. A request for 0
    // frames gives 0, not the end mark.
    framesRead = produced > 0 || maxFrames == 0 ? produced : -1;
    return nullptr;
}

}  // namespace qel
