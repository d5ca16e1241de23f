#include "platform/data/variant.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dimesc::data;

namespace {

struct Conversion {
    const char* name;
    Variant value;
    std::function<Variant(const Variant&)> read;
    Variant expected; // null: the read must raise EVariantError
};

Variant asString(const Variant& v) {
    return v.asString();
}
Variant asInteger(const Variant& v) {
    return v.asInteger();
}
Variant asDouble(const Variant& v) {
    return v.asDouble();
}
Variant asBoolean(const Variant& v) {
    return v.asBoolean();
}
Variant asDate(const Variant& v) {
    return v.asDate();
}

} // namespace

TEST(Variant, ConversionsFollowTheAutomationRules) {
    const Conversion cases[] = {
        {"null as text is empty", Variant(), asString, Variant("")},
        {"integer as text", Variant(-42), asString, Variant("-42")},
        {"whole double as text", Variant(50000.0), asString, Variant("50000")},
        {"fraction as text", Variant(0.5), asString, Variant("0.5")},
        {"true as text", Variant(true), asString, Variant("True")},
        {"date as text", Variant(Date{2009, 3, 31}), asString, Variant("2009-03-31")},
        {"text with blanks as integer", Variant(" 001 "), asInteger, Variant(1)},
        {"double rounds to even", Variant(2.5), asInteger, Variant(2)},
        {"double rounds to nearest", Variant(2.6), asInteger, Variant(3)},
        {"Boolean as integer", Variant(true), asInteger, Variant(1)},
        {"text as double", Variant("50001.5"), asDouble, Variant(50001.5)},
        {"integer as double", Variant(7), asDouble, Variant(7.0)},
        {"text true in any case", Variant("TRUE"), asBoolean, Variant(true)},
        {"text number as Boolean", Variant("0"), asBoolean, Variant(false)},
        {"ISO text as date", Variant("2024-02-29"), asDate, Variant(Date{2024, 2, 29})},
        // refused
        {"letters as integer", Variant("12a"), asInteger, Variant()},
        {"empty text as integer", Variant(""), asInteger, Variant()},
        {"null as integer", Variant(), asInteger, Variant()},
        {"huge double as integer", Variant(1e300), asInteger, Variant()},
        {"comma decimal as double", Variant("1,5"), asDouble, Variant()},
        {"date as double", Variant(Date{2009, 1, 1}), asDouble, Variant()},
        {"word as Boolean", Variant("sim"), asBoolean, Variant()},
        {"no 30 February", Variant("2023-02-30"), asDate, Variant()},
        {"Brazilian date text", Variant("31/03/2009"), asDate, Variant()},
        {"array as text", Variant(VariantArray{1, 2}), asString, Variant()},
        {"packet as integer", Variant(DataPacket{}), asInteger, Variant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.isNull()) {
            EXPECT_THROW(c.read(c.value), EVariantError);
        } else {
            EXPECT_EQ(c.read(c.value), c.expected);
        }
    }
}

TEST(Variant, ErrorNamesBothKinds) {
    try {
        Variant(VariantArray{}).asString();
        FAIL() << "no error";
    } catch (const EVariantError& e) {
        EXPECT_STREQ(e.what(), "Valor do tipo array não pode ser lido como texto");
    }
    try {
        Variant("abc").asInteger();
        FAIL() << "no error";
    } catch (const EVariantError& e) {
        EXPECT_NE(std::string(e.what()).find("'abc'"), std::string::npos) << e.what();
    }
}

TEST(Variant, EqualityIsByKindAndValue) {
    EXPECT_EQ(Variant(VariantArray{"OK", 1}), Variant(VariantArray{"OK", 1}));
    EXPECT_FALSE(Variant(1) == Variant(1.0));
    EXPECT_FALSE(Variant("") == Variant());
    EXPECT_EQ(Variant(DataPacket{{{"A", FieldType::String, 2}}, {{"x"}}}),
              Variant(DataPacket{{{"A", FieldType::String, 2}}, {{"x"}}}));
}

TEST(Variant, TakeMovesOnlyWhatIsNotShared) {
    const std::string longText(100, 'x');
    Variant alone(DataPacket{{{"A", FieldType::String, 0}}, {{longText}}});
    const char* buffer = alone.asPacket().rows[0][0]->data();
    DataPacket taken = std::move(alone).takePacket();
    EXPECT_EQ(taken.rows[0][0]->data(), buffer) << "a packet held once is moved, not copied";

    Variant shared(VariantArray{"OK", longText});
    const Variant other = shared;
    VariantArray copy = std::move(shared).takeArray();
    EXPECT_EQ(copy, other.asArray()) << "a shared array is copied and the other holder keeps it whole";
    EXPECT_THROW(Variant(1).takePacket(), EVariantError);
}

TEST(Date, ValidityAndIso) {
    EXPECT_TRUE((Date{2000, 2, 29}.isValid()));
    EXPECT_FALSE((Date{1900, 2, 29}.isValid()));
    EXPECT_FALSE((Date{2009, 13, 1}.isValid()));
    EXPECT_EQ((Date{987, 1, 5}.iso()), "0987-01-05");
    EXPECT_EQ(Date::fromIso("2009-04-30"), (Date{2009, 4, 30}));
    EXPECT_THROW(Date::fromIso("2009-4-30"), std::invalid_argument);
    EXPECT_THROW(Date::fromIso("2009-04-31"), std::invalid_argument);
    EXPECT_EQ(daysInMonth(2, 2024), 29);
    EXPECT_EQ(utf8Length("Parâmetros"), 10u);
}
