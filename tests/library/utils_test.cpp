/*
 * Checks the text, number and date helpers, the check of a server reply and the message table
 * through plain calls with fixed expected results. The tests share no state, so their order does
 * not matter. Most cases sit at the edges: blank text, accented letters, leap years, malformed
 * numbers and replies of the wrong shape.
 */
#include <gtest/gtest.h>

#include "platform/data/client_dataset.h"
#include "platform/library/messages.h"
#include "platform/library/utils.h"

namespace dimesc::lib {
namespace {

TEST(Ajusta, TrimsThenPadsWithZerosToTheWidth) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* expected;
    };
    // Blank text stays empty instead of becoming zeros, and text longer than the width is kept
    // whole: "123" at width 2 stays "123", while " 7" is first cut to "7" and then gains one zero.
    const Case cases[] = {
        {"1", 2, "01"},
        {"1 ", 2, "01"},
        {" 7", 2, "07"},
        {"12", 2, "12"},
        {"", 2, ""},
        {"  ", 2, ""},
        {"123", 10, "0000000123"},
        {"123", 2, "123"},
        {"", 5, ""},
        {"42", 5, "00042"},
        {"0000000001", 10, "0000000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ajusta(c.text, c.width), c.expected) << '"' << c.text << "\" width " << c.width;
    }
}

TEST(EmptyString, OnlyBlanksAreEmpty) {
    EXPECT_TRUE(EmptyString(""));
    EXPECT_TRUE(EmptyString("   "));
    EXPECT_FALSE(EmptyString(" 1 "));
    EXPECT_FALSE(EmptyString("\t"));
}

// Positions start at 1. "É" takes two bytes in UTF-8, so a copy by bytes would split it. Asking
// past the end gives what is there.
TEST(Copy, CountsCharactersNotBytes) {
    EXPECT_EQ(Copy("7 - Bares", 1, 2), "7 ");
    EXPECT_EQ(Copy("É estabelecimento", 1, 1), "É");
    EXPECT_EQ(Copy("001 - Prestador", 1, 3), "001");
    EXPECT_EQ(Copy("ab", 1, 5), "ab");
    EXPECT_EQ(Copy("", 1, 1), "");
    EXPECT_EQ(Length("Não"), 3u);
}

TEST(Trim, RemovesBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(Trim("  "), "");
    EXPECT_EQ(Trim(" 1 "), "1");
    EXPECT_EQ(Trim("\t01\r\n"), "01");
    EXPECT_EQ(Trim("a b"), "a b");
}

TEST(StrToInt, ReadsWholeNumbersAndRefusesTheRest) {
    EXPECT_EQ(StrToInt("001"), 1);
    EXPECT_EQ(StrToInt("01"), 1);
    EXPECT_EQ(StrToInt("901"), 901);
    EXPECT_EQ(StrToInt(" 5 "), 5);
    // The last text is all digits but too large for a 32-bit integer, so overflow is refused like
    // a malformed number.
    for (const char* bad : {"", "abc", "1a", "1.5", "-", "99999999999"}) {
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    }
    try {
        StrToInt("x1");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' não é um valor inteiro válido.");
    }
}

TEST(MonthEnds, FirstAndLastDayOfTheMonth) {
    EXPECT_EQ(PriDiaMes({2009, 3, 17}), (data::Date{2009, 3, 1}));
    EXPECT_EQ(UltDiaMes(2, 2008), (data::Date{2008, 2, 29}));
    EXPECT_EQ(UltDiaMes(2, 2009), (data::Date{2009, 2, 28}));
    // 2000 divides by 400 and is a leap year; 1900 divides by 100 but not by 400 and is not.
    EXPECT_EQ(UltDiaMes(2, 2000), (data::Date{2000, 2, 29}));
    EXPECT_EQ(UltDiaMes(2, 1900), (data::Date{1900, 2, 28}));
    EXPECT_EQ(UltDiaMes(4, 2009), (data::Date{2009, 4, 30}));
    EXPECT_EQ(UltDiaMes(12, 2009), (data::Date{2009, 12, 31}));
}

TEST(CheckResultServ, ReturnsThePacketOrRaisesTheServersMessage) {
    data::DataPacket packet;
    packet.fields = {{"CDTIPODEMO", data::FieldType::String, 2}};
    packet.rows = {{data::Cell{"01"}}};
    const data::Variant ok{data::VariantArray{"OK", packet}};
    EXPECT_EQ(CheckResultServ(ok, true, 0).asPacket(), packet);

    const data::Variant failed{data::VariantArray{"ERRO", "Tabela indisponível."}};
    try {
        CheckResultServ(failed, true, 0);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tabela indisponível.");
    }
    // A reply has to be an array with a known status: a bare "OK" and the status "XX" both raise.
    EXPECT_THROW(CheckResultServ(data::Variant{"OK"}, true, 0), std::runtime_error);
    EXPECT_THROW(CheckResultServ(data::Variant{data::VariantArray{"XX", 1}}, true, 0), std::runtime_error);
}

TEST(TMessages, LooksUpByWholeKeyAndAnswersAMissingKeyWithItself) {
    TMessages messages;
    // Only the first bar ends the key, so later bars and trailing blanks stay in the text. "Impo"
    // also begins "Impo_Inf", which would expose a match by prefix.
    messages.setLines({"Impo|curto", "Impo_Inf|Imposto deve ser informado. ", "Sem|texto|com barra"});
    EXPECT_EQ(messages.Msg("Impo_Inf"), "Imposto deve ser informado. ");
    EXPECT_EQ(messages.Msg("Impo"), "curto");
    EXPECT_EQ(messages.Msg("Sem"), "texto|com barra");
    EXPECT_EQ(messages.Msg("Nada"), "Nada");
}

} // namespace
} // namespace dimesc::lib
