// The code table against what the driver answers: every code of both interfaces, called through the
// harness on a started card with an all-zero record, each on an open of its own (a reset among the codes
// leaves the opens made before it stale, so none is reused), reaches its body and answers what its
// definition gives for that record.
#include "tests/ioctl/calibration/calibration_rig.h"

#include <map>
#include <set>
#include <vector>

namespace calibration_test {
namespace {

// The answer of every code to an all-zero record, by answer.
const std::map<int32_t, std::set<std::string>>& expectedAnswers() {
    static const std::map<int32_t, std::set<std::string>> answers = {
        // answered without error: canned answers, queries of what exists, requests that route to nobody, and
        // messages with no ids
        {0,
         {"BasecardConfigV1_getTimeSettled",
          "BasecardConfigV1_sendMessage",
          "BasecardConfigV1_setGains",
          "LOConfigV1_checkInitializationStatus",
          "LOConfigV1_checkStatus",
          "LOConfigV1_checkStatusWithContext",
          "LOConfigV1_releaseSwitch",
          "LOConfigV1_reserveSwitch",
          "LOConfigV1_sendMessage",
          "LOConfigV1_setEnable",
          "LOConfigV1_setFilters",
          "LOConfigV1_setGains",
          "LOConfigV1_setReservableFilters",
          "LOConfigV1_setReservableSwitches",
          "LOConfigV1_setSettlingAfterIO",
          "LOConfigV1_setSettlingAfterLock",
          "LOConfigV1_setSwitches",
          "LOConfigV1_setSynthConfiguration",
          "LOConfigV1_setSynthOutputEnable",
          "LOConfigV1_shouldWaitUntilSettledInKernel",
          "LOConfigV1_waitUntilSettled",
          "RFConfigV1_checkInitializationStatus",
          "RFConfigV1_configureSettlingIrq",
          "RFConfigV1_sendMessage",
          "RFConfigV1_setFilters",
          "RFConfigV1_setGains",
          "RFConfigV1_setMixerConfiguration",
          "RFConfigV1_setReservableSwitches",
          "RFConfigV1_setSettlingAfterIO",
          "RFConfigV1_setSwitches",
          "RFConfigV1_shouldWaitUntilSettledInKernel",
          "arm_getNumberOfRegistrations",
          "arm_getSizeOfRegistrationList",
          "brannicLo_checkStatus",
          "brannicLo_checkStatusWithContext",
          "brannicLo_sendMessage",
          "brannicLo_waitUntilSettled",
          "listmode_getTraits",
          "qokova_abortWaits",
          "qokova_getMemoryMappedIoWindowSize",
          "qokova_getP2PEndpointId",
          "qokova_isSessionValid",
          "qokova_read32",
          "qokova_write32",
          "rfplat_checkInitializationStatus",
          "rfplat_getConnectedDevices",
          "rfplat_getDriverInterfaceVersion",
          "rfplat_getFirmwareRev",
          "rfplat_getFlashDevices",
          "rfplat_getModulePartNumber",
          "rfplat_getModulePowerConsumption",
          "rfplat_getModuleRev",
          "rfplat_getSiloVariant",
          "rfplat_getSubSystemVersion",
          "rfplat_programSubsystemId_developmentUseOnly",
          "rfplat_reserveDeviceForFirmwareUpdate",
          "rfplat_resetDevice",
          "rfplat_unreserveDeviceAfterFirmwareUpdate",
          "routing_destroyRoute",
          "routing_queryVersion",
          "routing_unprogramRoute",
          "routing_unreserveRoute",
          "visapxipluginapalcodegen_finalize",
          "visapxipluginapalcodegen_getSpaceInfo",
          "visapxipluginapalcodegen_initialize"}},
        // not supported by definition: the codes that set it outright, the composite manager's status checks
        // and deploy, a settling wait outside a list commit, the reference-clock export of a primitive id
        // other than 2, a command no board understood, and a client from a descriptor alone
        {-52002,
         {"BasecardConfigV1_checkStatus",
          "BasecardConfigV1_setAdcFullScale",
          "BasecardConfigV1_setAdcInputBufferCurrents",
          "BasecardConfigV1_setReferenceClockOutputEnable",
          "BasecardConfigV1_setSettlingAfterIO",
          "LOConfigV1_configureSettlingIrq",
          "LOConfigV1_readPowerMeterValue",
          "LOConfigV1_readSynthSelfCalResult",
          "RFConfigV1_checkStatus",
          "RFConfigV1_checkStatusWithContext",
          "RFConfigV1_readPowerMeterValue",
          "RFConfigV1_setCalSynthConfiguration",
          "RFConfigV1_setCommonModeAuxSetting",
          "RFConfigV1_setCommonModeDACs",
          "RFConfigV1_setPowerProtectionConfiguration",
          "RFConfigV1_setSettlingAfterLock",
          "RFConfigV1_waitUntilSettled",
          "reservation_setDescriptor",
          "rfplat_getDriverAttributeU32",
          "settingsHal_deploy",
          "settingsHal_sendMessage"}},
        // sensor 0, and FPGA accesses and waits with nothing configured
        {-52003,
         {"qokova_configurePersonalityWqt", "qokova_readBlock", "qokova_waitOnIrqs", "qokova_writeBlock",
          "rfplat_getTemperature"}},
        // a value the call refuses: an identity that names no device, a buffer address of 0 where one is
        // needed, a list-mode context of neither engine, a FIFO or session operation with nothing
        // configured, and route or terminal handles that name nothing
        {-52005,
         {"listmode_setContext", "qokova_abort", "qokova_acquireFifoBytes", "qokova_deployFifoSettings",
          "qokova_releaseFifoBytes", "qokova_reset", "qokova_startFifo", "qokova_stopFifo",
          "qokova_unlockFifoBuffer", "qokova_unreserveFifo", "rfplat_getSerialNumber",
          "rfplat_getSerialNumberPrefix", "rfplat_programFirmwareRevisions", "rfplat_selfTest",
          "rfplat_writePartition", "routing_calculateResetTerminal", "routing_programRoute",
          "routing_resetTerminal"}},
        // a component that no primitive registered
        {-52006, {"RFConfigV1_getSamples"}},
        // no session object behind the call yet: no reservation client, no list-mode session, no FPGA
        // session's interrupt node, or no calibration flash manager for the all-zero identity
        {-52010,
         {"listmode_abort",
          "listmode_commit",
          "listmode_deployListSettings",
          "listmode_generateListEvent",
          "listmode_getBufferContents",
          "listmode_getBufferSizeInElements",
          "listmode_initiate",
          "listmode_readDeviceStatus",
          "listmode_readIsFifoUnderflow",
          "listmode_readIterationInProgress",
          "listmode_readListIsDone",
          "listmode_readStepInProgress",
          "listmode_readyForListTrigger",
          "listmode_setListStepUnderCompile",
          "listmode_startCommitSnooping",
          "listmode_stopCommitSnooping",
          "listmode_waitForListTrigger",
          "qokova_irqNodeReserve",
          "qokova_irqNodeUnreserve",
          "reservation_deferReleaseCacheUntilIdle",
          "reservation_deferReleaseUntilIdle",
          "reservation_findDeviceActivityContextID",
          "reservation_findReservableChildIDs",
          "reservation_findReservationClientIDDescriptor",
          "reservation_findReservationPolicyID",
          "reservation_findReservationPolicyIDDescriptor",
          "reservation_getNumOfReservableChildIDs",
          "reservation_getReservationClientID",
          "reservation_release",
          "reservation_releaseCache",
          "reservation_releaseIdleResources",
          "reservation_reserve",
          "reservation_reserveCache",
          "reservation_setIsListModeActive",
          "reservation_setReservationCache",
          "rfplat_deletePartition",
          "rfplat_getFlashDeviceInfo",
          "rfplat_getPartitionList",
          "rfplat_readPartition",
          "rfplat_readPartitionTable"}},
        // an empty bitfile: no page to pin
        {-52001, {"qokova_downloadToFpga"}},
        // the record points at user address 0 and the copy through it fails
        {-52024,
         {"BasecardConfigV1_setReferenceClockSource", "LOConfigV1_isSettled", "RFConfigV1_isSettled",
          "arm_getRegistrationList", "arm_getRegistrationNames", "brannicLo_deploy"}},
        // client id 0: the idle tracker refuses to attach it
        {-51150, {"reservation_setDescriptorAndClientID"}},
        // a register or map name that the dispatcher does not know
        {-240024,
         {"arm_flushRegMap", "arm_flushRegister", "arm_flushRegisterEx", "arm_get", "arm_getEx",
          "arm_getRegisterFormat", "arm_read", "arm_readEx", "arm_refreshRegister", "arm_refreshRegisterEx",
          "arm_set", "arm_setEx", "arm_write", "arm_writeEx"}},
        // client function selector 0
        {-63193,
         {"qokova_clearFlash", "qokova_clientFunctionCall", "qokova_downloadToFlash",
          "qokova_getFlashAutoloadMode", "qokova_setFlashAutoloadMode"}},
        // FPGA attribute 0
        {-63196, {"qokova_getAttribute32", "qokova_setAttribute32"}},
        // the null routing address
        {-1074098093,
         {"routing_calculateRoute", "routing_getRouteTerminalPath", "routing_getTopographyName",
          "routing_reserveRoute"}},
        // the plug-in dispatcher: block write with nothing initialised
        {-1073807302, {"visapxipluginapalcodegen_writeBlock"}},
        // the plug-in dispatcher: block read with nothing initialised
        {-1073807237, {"visapxipluginapalcodegen_readBlock"}},
    };
    return answers;
}

using CodeTable = Instrument;

TEST_F(CodeTable, EveryCodeReachesItsBodyAndAnswersWhatItsDefinitionGives) {
    start();
    std::map<std::string, int32_t> expected;
    for (const auto& [code, names] : expectedAnswers())
        for (const std::string& name : names) expected.emplace(name, code);
    struct Table {
        const rec::tCodeInfo* codes;
        size_t count;
        const char* node;
    };
    const Table tables[] = {
        {rec::kCodes_vexak, rec::kCodeCount_vexak, "brannic_vexak"},
        {rec::kCodes_atomickovaddkwqt, rec::kCodeCount_atomickovaddkwqt, "brannic_atomickovaddkwqt"}};
    std::set<std::string> called;
    for (const Table& table : tables) {
        for (size_t i = 0; i < table.count; ++i) {
            const rec::tCodeInfo& info = table.codes[i];
            SCOPED_TRACE(info.name);
            int32_t openCode = 0;
            auto opened = harness.open(table.node, 0, &openCode);
            ASSERT_TRUE(opened.has_value()) << openCode;
            std::vector<uint8_t> in(info.inSize, 0), out(info.outSize, 0);
            const auto result =
                harness.ioctl(*opened, info.code, in.data(), info.inSize, out.data(), info.outSize);
            harness.close(*opened);
            EXPECT_EQ(result.code, 0);
            called.insert(info.name);
            const auto answer = expected.find(info.name);
            if (info.outStatusOffset == rec::kNoStatus) {
                // Nothing to read an answer from (the release of a personality drops its errors).
                EXPECT_EQ(answer, expected.end());
                continue;
            }
            int32_t status = 0;
            std::memcpy(&status, out.data() + info.outStatusOffset, 4);
            ASSERT_NE(answer, expected.end()) << "answered " << status;
            EXPECT_EQ(status, answer->second);
        }
    }
    EXPECT_EQ(called.size(), rec::kCodeCount_vexak + rec::kCodeCount_atomickovaddkwqt);
    for (const auto& [name, code] : expected) EXPECT_EQ(called.count(name), 1u) << name;
}

}  // namespace
}  // namespace calibration_test
