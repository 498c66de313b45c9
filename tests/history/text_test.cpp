// The values of the record and how a target is shown: no password ever, times that sort as they
// read, hashes that agree with the published test vectors.
#include "history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <unistd.h>

namespace {

TEST(HistoryTargetText, ShowsHostPortAndDatabaseButNeverThePassword) {
    const struct {
        const char* txtTarget;
        const char* txtShown;
    } arCase[] = {
        {"/var/lib/kavelwrite/record.db", "/var/lib/kavelwrite/record.db"},
        {"record.db", "record.db"},
        {"postgresql://station:secret@db.line.example:5433/kavel", "postgresql://db.line.example:5433/kavel"},
        {"postgres://station:secret@db.line.example/kavel?sslmode=require",
         "postgresql://db.line.example/kavel"},
        {"postgresql://station@db.line.example/kavel?password=secret", "postgresql://db.line.example/kavel"},
        {"postgresql:///kavel?host=/run/postgresql&password=secret",
         "postgresql:///kavel?host=/run/postgresql"},
        {"postgresql:///kavel?host=/tmp/pg&port=5433", "postgresql:///kavel?host=/tmp/pg&port=5433"},
        {"postgresql://?service=line", "postgresql:///?service=line"},
        {"postgresql://station:secret@[::1/kavel", "postgresql://(a URI that libpq cannot read)"},
    };
    for (const auto& test : arCase) {
        std::string sShown = HistoryTargetText(test.txtTarget);
        EXPECT_EQ(sShown, test.txtShown) << test.txtTarget;
        EXPECT_EQ(sShown.find("secret"), std::string::npos) << test.txtTarget;
    }
}

TEST(HistoryRedactArguments, QuotesForAShellAndShowsServersWithoutPassword) {
    const struct {
        std::vector<std::string> arArguments;
        const char* txtLine;
    } arCase[] = {
        {{"kavelwrite", "--verify", "setup.kxb"}, "kavelwrite --verify setup.kxb"},
        {{"kavelwrite", "my script.kxb"}, "kavelwrite 'my script.kxb'"},
        {{"kavelwrite", "it's;here.kxb"}, "kavelwrite 'it'\\''s;here.kxb'"},
        {{"kavelwrite", ""}, "kavelwrite ''"},
        {{"kavelwrite", "--history", "postgresql://station:secret@db/kavel", "a.kxb"},
         "kavelwrite --history postgresql://db/kavel a.kxb"},
        {{"kavelwrite", "--history=postgres://station:secret@db:5433/kavel?password=secret"},
         "kavelwrite --history=postgresql://db:5433/kavel"},
        {{"kavelwrite", "--history=/srv/record.db"}, "kavelwrite --history=/srv/record.db"},
    };
    for (const auto& test : arCase) {
        std::string sLine = HistoryRedactArguments(test.arArguments);
        EXPECT_EQ(sLine, test.txtLine);
        EXPECT_EQ(sLine.find("secret"), std::string::npos) << sLine;
    }
}

TEST(HistoryParseTime, ReadsDatesAndTimesAsTheTablesHoldThem) {
    const struct {
        const char* txtText;
        bool bEndOfDay;
        const char* txtTime; // null: refused
    } arCase[] = {
        {"2026-12-09", false, "2026-12-09T00:00:00.000Z"},
        {"2026-12-09", true, "2026-12-10T00:00:00.000Z"},
        {"2026-12-31", true, "2027-01-01T00:00:00.000Z"},
        {"2028-02-28", true, "2028-02-29T00:00:00.000Z"},
        {"2026-12-09 12:34", true, "2026-12-09T12:34:00.000Z"},
        {"2026-12-09T12:34:56", false, "2026-12-09T12:34:56.000Z"},
        {"2026-12-09T12:34:56.7Z", false, "2026-12-09T12:34:56.700Z"},
        {"2026-12-09T12:34:56.789Z", false, "2026-12-09T12:34:56.789Z"},
        {"2026-02-29", false, nullptr},
        {"2026-13-01", false, nullptr},
        {"2026-12-09T24:00", false, nullptr},
        {"2026-12-09T12", false, nullptr},
        {"2026-12-09T12:34:56.7891", false, nullptr},
        {"2026-12-09T12:34:5", false, nullptr},
        {"09.12.2026", false, nullptr},
        {"yesterday", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& test : arCase) {
        std::string sTime = "unchanged";
        bool bRead = HistoryParseTime(test.txtText, test.bEndOfDay, &sTime);
        EXPECT_EQ(bRead, test.txtTime != nullptr) << test.txtText;
        if (bRead && test.txtTime != nullptr) {
            EXPECT_EQ(sTime, test.txtTime) << test.txtText;
            EXPECT_TRUE(HistoryIsTime(sTime)) << sTime;
        }
    }
}

TEST(HistoryIsTime, TakesOnlyTheTablesOwnForm) {
    EXPECT_TRUE(HistoryIsTime("2026-12-09T12:34:56.789Z"));
    for (const char* txtTime :
         {"2026-12-09T12:34:56.789", "2026-12-09 12:34:56.789Z", "2026-12-09T12:34:56Z",
          "2026-11-31T12:34:56.789Z", "2026-12-09T12:34:60.000Z", "2026-12-09T12:34:56.78xZ"}) {
        EXPECT_FALSE(HistoryIsTime(txtTime)) << txtTime;
    }
}

TEST(HistoryUtcNow, IsATimeOfNow) {
    std::string sNow = HistoryUtcNow();
    ASSERT_TRUE(HistoryIsTime(sNow)) << sNow;
    struct tm moment = {};
    ASSERT_NE(strptime(sNow.c_str(), "%Y-%m-%dT%H:%M:%S", &moment), nullptr);
    EXPECT_LE(std::labs(static_cast<long>(timegm(&moment) - std::time(nullptr))), 2L) << sNow;
}

TEST(Sha256Hex, AgreesWithThePublishedVectors) {
    EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256FileHex, HashesAFileOfManyPiecesAndRefusesWhatItCannotRead) {
    std::string sDir =
        std::filesystem::temp_directory_path().string() + "/kavel-sha-" + std::to_string(getpid());
    std::filesystem::create_directories(sDir);
    std::string sPath = sDir + "/million";
    std::ofstream(sPath, std::ios::binary) << std::string(1000000, 'a');
    std::string sHex;
    ASSERT_TRUE(Sha256FileHex(sPath, &sHex));
    EXPECT_EQ(sHex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    for (const std::string& sUnreadable : {sDir + "/missing", sDir}) {
        sHex = "unchanged";
        EXPECT_FALSE(Sha256FileHex(sUnreadable, &sHex)) << sUnreadable;
        EXPECT_EQ(sHex, "unchanged");
    }
    std::filesystem::remove_all(sDir);
}

TEST(HistoryNewRunId, IsARandomUuidNeverRepeated) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 1000; i++) {
        std::string sId = HistoryNewRunId();
        EXPECT_TRUE(std::regex_match(sId, uuid)) << sId;
        ids.insert(sId);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(HistoryDefaultStation, IsKavelwriteStationOrElseTheHostName) {
    char arHost[256] = {};
    ASSERT_EQ(gethostname(arHost, sizeof arHost - 1), 0);
    setenv("KAVELWRITE_STATION", "line-2 east", 1);
    EXPECT_EQ(HistoryDefaultStation(), "line-2 east");
    setenv("KAVELWRITE_STATION", "", 1);
    EXPECT_EQ(HistoryDefaultStation(), arHost);
    unsetenv("KAVELWRITE_STATION");
    EXPECT_EQ(HistoryDefaultStation(), arHost);
}

} // namespace
