// What the window does when it is asked to close: at once when idle or during a short operation;
// after the upload, with a notice, when an upload runs; the settings problem told once, and never
// from inside a running operation.
#include <gtest/gtest.h>

#include "core/WindowClosing.h"

namespace fwflash {
namespace {

using Op = WindowClosing::Operation;
using Step = WindowClosing::Step;

TEST(WindowClosing, StepsForEachSituation) {
    struct Case {
        const char* what;
        Op running;
        const char* problem;
        Step atRequest;
        Step atEnd;  // when the operation ends (Stay when none ran)
    };
    const Case cases[] = {
        {"idle", Op::Idle, "", Step::HideNow, Step::Stay},
        {"idle, settings not saved", Op::Idle, "cannot write", Step::TellAndHide, Step::Stay},
        {"version query", Op::Other, "", Step::HideNow, Step::Stay},
        {"version query, settings not saved", Op::Other, "cannot write", Step::Stay, Step::TellAndHide},
        {"upload", Op::Upload, "", Step::ShowNotice, Step::HideNow},
        {"upload, settings not saved", Op::Upload, "cannot write", Step::ShowNotice, Step::TellAndHide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowClosing closing;
        closing.OperationStarted(c.running);
        EXPECT_EQ(closing.CloseAsked(c.problem), c.atRequest);
        if (c.running != Op::Idle) {
            EXPECT_EQ(closing.OperationEnded(), c.atEnd);
        }
        EXPECT_FALSE(closing.Pending());
    }
}

TEST(WindowClosing, RepeatedRequestsDuringAnUploadShowTheNoticeOnceAndTellOnce) {
    WindowClosing closing;
    closing.OperationStarted(Op::Upload);
    EXPECT_EQ(closing.CloseAsked("cannot write A"), Step::ShowNotice);
    EXPECT_EQ(closing.CloseAsked("cannot write A"), Step::Stay);  // "Выход" closes on its way too
    EXPECT_TRUE(closing.Pending());
    EXPECT_EQ(closing.OperationEnded(), Step::TellAndHide);
    EXPECT_EQ(closing.Problem(), "cannot write A");
    // Nothing more to tell at a later request.
    EXPECT_EQ(closing.CloseAsked("cannot write A"), Step::HideNow);
}

TEST(WindowClosing, AnOperationThatEndsWithoutACloseRequestLeavesTheWindow) {
    WindowClosing closing;
    closing.OperationStarted(Op::Upload);
    EXPECT_EQ(closing.OperationEnded(), Step::Stay);
}

}  // namespace
}  // namespace fwflash
