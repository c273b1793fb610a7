/*
 * Drives the bridge's download engine to program or clear the FPGA. download announces the length,
 * starts the engine, waits for ready, streams the image with each byte bit-reversed, then waits
 * for the finished or failed bit. The I/O ports are disabled before a programmed FPGA is
 * reprogrammed, unless the configuration already released them, and are enabled again only if the
 * status is still free of error at the end. downloadPageList maps pinned bitfile pages through
 * tMappedBitfile, whose destructor unmaps them once the download returns. Each step returns early
 * once the status is fatal.
 */
#include "core/fpga/download/download_vyx3.h"

#include "core/fpga/download/download_codes.h"
#include "core/fpga/download/poll.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"

namespace qokova {

using namespace nVyx3;

// Indexed by an image byte, both in reversedWord and in the single-byte tail of streamImage.
const u8 kBitReverseTable[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
    0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8, 0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8,
    0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC, 0x3C, 0xBC, 0x7C, 0xFC,
    0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2,
    0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6, 0x36, 0xB6, 0x76, 0xF6,
    0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE, 0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE,
    0x01, 0x81, 0x41, 0xC1, 0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9, 0x39, 0xB9, 0x79, 0xF9,
    0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5, 0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5,
    0x0D, 0x8D, 0x4D, 0xCD, 0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3, 0x33, 0xB3, 0x73, 0xF3,
    0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB, 0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB,
    0x07, 0x87, 0x47, 0xC7, 0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF,
};

// Both registers hold a few bits only: all ones from either is a card that does not answer (-52018),
// never "programmed".
bool DownloadVyx3::readProgrammed(kernel::IIoAccessor& bridgeCore, tStatus& status) {
    if (status.isFatal()) return false;
    const u32 select = bridgeCore.read32(kDoneBitSelect, status);
    const u32 done = bridgeCore.read32(kDoneBits, status);
    if (status.isFatal() || noAnswer(select, status) || noAnswer(done, status)) return false;
    // Bits 8-10 of the select word pick which done bit counts: a select of 0x0300 gives index 3,
    // so the answer is bit 3 of done.
    return ((done >> ((select >> 8) & 7)) & 1) != 0;
}

void DownloadVyx3::streamImage(kernel::IIoAccessor& port, const u8* image, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    const u32 words = length / 4;
    // With length 10, words is 2: bytes 0-7 go out as two 32-bit writes, and bytes 8 and 9 as
    // 8-bit writes on the next line.
    for (u32 i = 0; i < words; ++i) port.write32(kProgramData, reversedWord(image + 4 * u64{i}), status);
    for (u32 i = words * 4; i < length; ++i) port.write8(kProgramData, kBitReverseTable[image[i]], status);
}

void DownloadVyx3::download(const u8* image, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    // takeReleasedForDownload is always called first. The done bit is read only when it returns
    // false.
    if (!configuration_->takeReleasedForDownload() && isProgrammed(status)) configuration_->disableIoPort2(status);
    if (status.isFatal()) return;

    if (image == nullptr) {
        // In the clearing path no length is written, and success shows only as the done bit going
        // low.
        bridgeCore_->write32(kProgramControl, 1, status);
        // Done bits of all ones are no answer: the poll ends with -52018.
        const bool cleared = pollFor(kHandshakeTimeoutMs, status, [&] {
            // Read errors land in scratch and merely repeat the poll. Only the no-answer code is
            // copied into the real status, which makes pollFor stop.
            tStatus scratch;
            const bool programmed = isProgrammed(scratch);
            if (scratch.getCode() == nQOAPALS100::kStatusHardwareCheckFailed && status.isNotFatal())
                QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return !programmed && scratch.isSuccess();
        });
        if (!cleared && status.isNotFatal()) {
            QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault",
                            "timed out waiting for FPGA to not be programmed");
        }
        return;
    }

    bridgeCore_->write32(kProgramLength, length, status);
    bridgeCore_->write32(kProgramControl, 1, status);
    const bool ready = pollFor(kHandshakeTimeoutMs, status, [&] {
        tStatus scratch;
        const u32 value = bridgeCore_->read32(kProgramStatus, scratch);
        // A failed read only repeats the poll, but an all-ones word sets the real status through
        // noAnswer and ends it.
        return scratch.isSuccess() && !noAnswer(value, status) && (value & kStatusReady) != 0;
    });
    // A timeout records an error without returning. streamImage and the finish poll then see the
    // fatal status and do nothing, and the ports stay disabled.
    if (!ready && status.isNotFatal()) {
        QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault",
                        "timed out waiting for the FPGA to be ready to program");
    }

    streamImage(*bridgeCore_, image, length, status);

    // Kept outside the lambda so that the last word read can still tell failed from finished after
    // the poll.
    u32 programStatus = 0;
    const bool finished = pollFor(kHandshakeTimeoutMs, status, [&] {
        tStatus scratch;
        programStatus = bridgeCore_->read32(kProgramStatus, scratch);
        return scratch.isSuccess() && !noAnswer(programStatus, status) &&
               (programStatus & (kStatusFailed | kStatusFinished)) != 0;
    });
    if (!finished) {
        if (status.isNotFatal()) {
            QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault",
                            "fpga programming status bit not set");
        }
    } else if ((programStatus & kStatusFailed) != 0 && status.isNotFatal()) {
        // The failed bit wins over the finished bit.
        QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault", "fpga programming failed");
    }

    if (status.isNotFatal()) configuration_->enableIoPorts(status);
}

void DownloadVyx3::downloadPageList(const tBitfilePageList& pages, tStatus& status) {
    if (status.isFatal()) return;
    tMappedBitfile image;
    image.map(pages, status);
    if (status.isFatal()) return;
    // image lives until this call returns, so the mapping covers the whole download.
    download(image.data(), image.size(), status);
}

void tMappedBitfile::map(const tBitfilePageList& pages, tStatus& status) {
    if (status.isFatal()) return;
    // Any earlier mapping is released first, so map may be called again on the same object.
    unmap();
    // The length register holds 32 bits; a larger image cannot be announced to the engine.
    if (pages.size > DownloadVyx3::kMaxImageBytes) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    const u64 page = nQOKAL100_getPageSize();
    // With 4096-byte pages and offset 5000, first is 1 and inPage is 904. A 10000-byte image then
    // needs (904 + 10000 + 4095) / 4096 = 3 pages.
    const u64 inPage = pages.offset % page;
    const u64 first = pages.offset / page;
    // Computed in 64 bits: the size is at most 2^32 - 1 and inPage below a page, so nothing wraps.
    const u64 count = (inPage + pages.size + page - 1) / page;
    // A null handle is reported the same way as a mapping that failed.
    u8* mapping = pages.handle == nullptr
                      ? nullptr
                      : static_cast<u8*>(nQOKAL220_tPageList_mapToKernel(pages.handle, first, count));
    if (mapping == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    handle_ = pages.handle;
    mapping_ = mapping;
    // image_ is the first bitfile byte inside the pages, while mapping_ keeps the page-aligned
    // base that unmap hands back.
    image_ = mapping + inPage;
    size_ = static_cast<u32>(pages.size);
}

void tMappedBitfile::unmap() {
    // handle_ is passed only while a mapping exists. A second call finds mapping_ null and just
    // resets the fields.
    if (mapping_ != nullptr) nQOKAL220_tPageList_unmapFromKernel(handle_, mapping_);
    handle_ = nullptr;
    mapping_ = nullptr;
    image_ = nullptr;
    size_ = 0;
}

}  // namespace qokova
