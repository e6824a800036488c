// The queue layer against a private CUPS scheduler of the test's own.
#include <gmock/gmock.h>

#include "platform/cupsd_test.hpp"
#include "platform/printer.hpp"
#include "testkit/result.hpp"

namespace tavro::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(PrinterQueues, ListsAndPrintsThroughTheScheduler) {
  testing::PrivateCups cups({{"receipt"}, {"paused", true}});
  ASSERT_TRUE(cups.Running());

  auto queues = PrinterQueues();
  ASSERT_THAT(queues, testkit::IsOk());
  EXPECT_THAT(*queues, ElementsAre("paused", "receipt"));

  // Every byte value goes through untouched.
  std::string job = "\x1b@Tavro\n";
  for (int b = 0; b < 256; ++b) job.push_back(static_cast<char>(b));
  job += "\x1dV\x42";
  job.push_back('\0');
  auto printed = RawPrint({}, "receipt", job);
  ASSERT_THAT(printed, testkit::IsOk());
  EXPECT_EQ(cups.WaitOutput("receipt", job.size()), job) << cups.Log();

  // A paused queue takes no job; an unknown one names the failing step.
  auto paused = RawPrint({}, "paused", "x");
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().Is(ErrPrinterOffline)) << paused.error().Text();
  auto unknown = RawPrint({}, "nowhere", "x");
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(unknown.error().Is(ErrPrintingUnavailable)) << unknown.error().Text();
  EXPECT_THAT(unknown.error().Text(), HasSubstr("nowhere"));

  // Nothing to send, or stopped before the start: the scheduler is not asked.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(RawPrint({}, "nowhere", ""));
  auto cancelled = RawPrint(stopped.get_token(), "receipt", "x");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrCancelled));

  cups.Stop();
  auto gone = PrinterQueues();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrPrintingUnavailable)) << gone.error().Text();
  auto no_job = RawPrint({}, "receipt", "x");
  ASSERT_FALSE(no_job);
  EXPECT_TRUE(no_job.error().Is(ErrPrintingUnavailable)) << no_job.error().Text();
}

TEST(PrinterQueues, ASchedulerWithoutQueuesListsNone) {
  testing::PrivateCups cups({});
  ASSERT_TRUE(cups.Running());
  auto queues = PrinterQueues();
  ASSERT_THAT(queues, testkit::IsOk());
  EXPECT_TRUE(queues->empty());
}

}  // namespace
}  // namespace tavro::platform
