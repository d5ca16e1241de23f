// The reference period: the two month fields, their check and the check of leaving the selection group.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export_screen_fixture.h"
#include "platform/library/utils.h"

namespace dimesc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::Outcome;

const std::string InitialMissing = "Data inicial deve ser informada.";
const std::string FinalMissing = "Data final deve ser informada.";
const std::string WrongOrder = "Data inicial deve ser menor ou igual a data final.";

using PeriodTest = ExportScreenTest;

// An empty month is reported whichever field is left, the order of the months never; the focus is on
// the month concerned while the message shows.
TEST_F(PeriodTest, LeavingAMonthFieldChecksBothMonthsButNotTheirOrder) {
    const struct {
        const char* initial;
        const char* final;
        bool leaveInitial;
        std::string error; // empty: passes
        const char* focus; // while the message shows and afterwards
    } cases[] = {
        {"", "", true, InitialMissing, "depMesInicial"},
        {"11/2008", "", true, FinalMissing, "depMesFinal"},
        {"", "02/2009", false, InitialMissing, "depMesInicial"},
        {"05/2009", "04/2009", false, "", "medCdLivroMag"},
        {"04/2009", "13/2009", false, "'13/2009' não é uma data válida.", "depMesFinal"},
        {"00/2009", "04/2009", false, "'00/2009' não é uma data válida.", "depMesInicial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " a " + c.final);
        onFreshScreen([&](TfrmDimeSC& s) {
            fillPeriod(s, c.initial, c.final);
            lib::TDateEditPlus& left = c.leaveInitial ? s.depMesInicial : s.depMesFinal;
            ASSERT_EQ(ui::gesture::focus(left), Outcome::Done);

            EXPECT_EQ(ui::gesture::tab(s), c.error.empty() ? Outcome::Done : Outcome::Aborted);

            if (c.error.empty()) {
                EXPECT_THAT(services.errors(), IsEmpty());
            } else {
                EXPECT_THAT(services.errors(), ElementsAre(c.error));
                EXPECT_THAT(focusAtError, ElementsAre(c.focus));
            }
            EXPECT_EQ(focusedName(), c.focus);
        });
    }
}

// Whole dates are compared at export, so the year counts; equal months pass and the range is not limited.
TEST_F(PeriodTest, RequiredCheckRefusesAFinalMonthBeforeTheInitialOne) {
    const struct {
        const char* initial;
        const char* final;
        bool inOrder;
    } cases[] = {
        {"11/2008", "02/2009", true},  {"04/2009", "04/2009", true},  {"01/1990", "12/2030", true},
        {"05/2009", "04/2009", false}, {"01/2010", "12/2009", false}, {"12/2009", "01/2009", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " a " + c.final);
        onFreshScreen([&](TfrmDimeSC& s) {
            ASSERT_EQ(ui::gesture::focus(s.edtNmArquivo), Outcome::Done);
            fillPeriod(s, c.initial, c.final);

            EXPECT_EQ(run([&] { s.Vd_Data(false); }), Outcome::Done);
            EXPECT_EQ(run([&] { s.Vd_Data(true); }), c.inOrder ? Outcome::Done : Outcome::Aborted);

            if (c.inOrder) {
                EXPECT_THAT(services.errors(), IsEmpty());
                EXPECT_EQ(focusedName(), "edtNmArquivo");
            } else {
                EXPECT_THAT(services.errors(), ElementsAre(WrongOrder));
                EXPECT_THAT(focusAtError, ElementsAre("depMesInicial"));
                EXPECT_EQ(focusedName(), "depMesInicial");
            }
        });
    }
}

// Leaving the group checks tax, company, registration and months in this order; blank codes pass, blank
// months do not.
TEST_F(PeriodTest, LeavingTheGroupRunsTheChecksInOrder) {
    const struct {
        const char* tax;
        const char* company;
        const char* initial;
        const char* final;
        std::string error; // empty: passes
        const char* focusAfter;
    } cases[] = {
        {"", "", "04/2009", "04/2009", "", "edtNmArquivo"},
        {"1", "1", "04/2009", "06/2009", "", "edtNmArquivo"},
        {"", "", "", "04/2009", InitialMissing, "depMesInicial"},
        {"", "", "04/2009", "", FinalMissing, "depMesFinal"},
        {"9", "", "", "", "Imposto não cadastrado. ", "medCdImposto"},
        {"1", "77", "", "", "Empresa não cadastrada.  ", "medCdEmpresa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tax) + "/" + c.company + "/" + c.initial + "/" + c.final);
        onFreshScreen([&](TfrmDimeSC& s) {
            ASSERT_EQ(ui::gesture::focus(s.edtNmArquivo), Outcome::Done);
            ASSERT_EQ(ui::gesture::typeText(s.medCdImposto, c.tax), Outcome::Done);
            ASSERT_EQ(ui::gesture::typeText(s.medCdEmpresa, c.company), Outcome::Done);
            fillPeriod(s, c.initial, c.final);

            EXPECT_EQ(run([&] { s.grbDadosRelExit(s.grbDadosRel); }),
                      c.error.empty() ? Outcome::Done : Outcome::Aborted);

            if (c.error.empty()) {
                EXPECT_THAT(services.errors(), IsEmpty());
            } else {
                EXPECT_THAT(services.errors(), ElementsAre(c.error));
            }
            EXPECT_EQ(focusedName(), c.focusAfter);
        });
    }
}

// The period runs from the first day of the initial month to the last day of the final month.
TEST_F(PeriodTest, PeriodEndsOnTheLastDayOfTheFinalMonth) {
    const struct {
        const char* final;
        int lastDay;
    } cases[] = {
        {"02/2008", 29}, {"02/2009", 28}, {"02/2000", 29}, {"02/1900", 28}, {"04/2009", 30}, {"12/2009", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final);
        onFreshScreen([&](TfrmDimeSC& s) {
            fillPeriod(s, "11/1899", c.final);
            ASSERT_EQ(run([&] { s.Vd_Data(true); }), Outcome::Done);

            const data::Date start = lib::PriDiaMes(s.depMesInicial.GetDate());
            const data::Date finalMonth = s.depMesFinal.GetDate();
            const data::Date end = lib::UltDiaMes(finalMonth.month, finalMonth.year);
            EXPECT_EQ(start, (data::Date{1899, 11, 1}));
            EXPECT_EQ(end, (data::Date{finalMonth.year, finalMonth.month, c.lastDay}));
            EXPECT_EQ(s.depMesFinal.GetUltDia(), end);
        });
    }
}

} // namespace
} // namespace dimesc::testing
