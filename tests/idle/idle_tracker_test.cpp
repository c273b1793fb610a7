// The composite idle tracker the host implements: references, status, identifiers user space names
// first, and the refusals.
#include <gtest/gtest.h>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/idle_tracker.h"
#include "host/idle/idle_control.h"

namespace {

TEST(IdleTracker, ReferencesAndStatus) {
    // Clears the host's tracker state, so counts and identifiers left by other tests do not shift
    // these expectations.
    hostidle::reset();
    nQOAPALS100::tStatus status;
    const uint32_t id = rfCompositeIdleTracker_createIdleID(status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(hostidle::referenceCount(id), 1u);
    rfCompositeIdleTracker_increaseReferenceCount(id, status);
    EXPECT_EQ(hostidle::referenceCount(id), 2u);
    // A fresh identifier reads as status 1; setStatus and the host's setIdle can each flip it
    // afterwards.
    EXPECT_EQ(rfCompositeIdleTracker_getStatus(id, status), 1);
    rfCompositeIdleTracker_setStatus(id, false, status);
    EXPECT_EQ(rfCompositeIdleTracker_getStatus(id, status), 0);
    hostidle::setIdle(id, true);
    EXPECT_EQ(rfCompositeIdleTracker_getStatus(id, status), 1);
    // Two releases balance the two references (create plus increase); only the second makes the
    // identifier vanish.
    rfCompositeIdleTracker_releaseIdleID(id, status);
    rfCompositeIdleTracker_releaseIdleID(id, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(hostidle::referenceCount(id).has_value());

    // An identifier user space names first is created with one reference.
    rfCompositeIdleTracker_increaseReferenceCount(4242, status);
    EXPECT_EQ(hostidle::referenceCount(4242), 1u);
    // Creation must skip 4242, which user space already holds, even though the tracker did not
    // hand it out.
    const uint32_t next = rfCompositeIdleTracker_createIdleID(status);
    EXPECT_NE(next, 4242u);
}

TEST(IdleTracker, Refusals) {
    hostidle::reset();
    // Each case pairs one refused call with the code its status must end up carrying.
    struct Case {
        const char* what;
        void (*call)(nQOAPALS100::tStatus&);
        int64_t code;
    };
    const Case cases[] = {
        {"reference to 0", [](nQOAPALS100::tStatus& s) { rfCompositeIdleTracker_increaseReferenceCount(0, s); },
         nQOKALCodes::kInvalidParameter},
        {"release unknown", [](nQOAPALS100::tStatus& s) { rfCompositeIdleTracker_releaseIdleID(77, s); },
         nQOKALCodes::kNotFound},
        {"status of unknown", [](nQOAPALS100::tStatus& s) { rfCompositeIdleTracker_getStatus(77, s); },
         nQOKALCodes::kNotFound},
        {"set unknown", [](nQOAPALS100::tStatus& s) { rfCompositeIdleTracker_setStatus(77, true, s); },
         nQOKALCodes::kNotFound},
        {"creation failure",
         [](nQOAPALS100::tStatus& s) {
             // Makes the next creation fail, so the tracker returns 0 and reports kMemoryFull.
             hostidle::failCreateAt(1);
             EXPECT_EQ(rfCompositeIdleTracker_createIdleID(s), 0u);
         },
         nQOKALCodes::kMemoryFull},
    };
    for (const Case& c : cases) {
        // A fresh status per case is needed, because a call given an already failed status does
        // nothing and would hide its own code.
        nQOAPALS100::tStatus status;
        c.call(status);
        EXPECT_EQ(status.getCode(), c.code) << c.what;
    }
    nQOAPALS100::tStatus failed;
    QO_SET_STATUS(failed, -52000);
    EXPECT_EQ(rfCompositeIdleTracker_createIdleID(failed), 0u);  // a failed status does nothing
    // Zero live identifiers also shows that none of the refused calls above left an identifier
    // behind.
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

}  // namespace
