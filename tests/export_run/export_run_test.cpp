// The export run against a scripted server: the 29 arguments, the paging, the first reply's checks and
// the declaration file, including every way a run can fail without losing an earlier declaration.

#include "tests/export_run/export_fixture.h"

namespace dimesc::testing {
namespace {

// Values are compared in the text form the codec gives them, so gtest can compare and print plain
// strings.
std::string json(const Variant& value) {
    return net::encodeValue(value);
}

// The arguments of the sample export's first call, by position.
std::vector<Variant> sampleExportArguments() {
    // The list is in call order, so the registro positions index it directly. Some values differ
    // from what fillScreen puts on the screen: the final month is set to 1 March but goes out as
    // 31 March, and the book typed as "1" goes out as ten digits. The window bounds are doubles,
    // and a first call asks for 0 to 50000.
    return {"01",
            "03",
            "254567890",
            data::Date{2009, 1, 1},
            data::Date{2009, 3, 31},
            "1",
            "2 ",
            "1",
            "1",
            "3",
            "2",
            "1",
            "DIME0309.TXT",
            "00001",
            "25",
            "2",
            "2",
            "S",
            "",
            0.0,
            50000.0,
            "N",
            "",
            "",
            "",
            "",
            data::Date{2009, 4, 30},
            "001",
            "0000000001"};
}

void expectArguments(const std::vector<Variant>& actual, const std::vector<Variant>& expected) {
    // The sizes must agree before the loop, which would otherwise index past the end of a shorter
    // actual list. A fatal failure here leaves just this helper; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The message counts arguments from 1, while the registro constants index from 0.
        EXPECT_EQ(json(actual[i]), json(expected[i])) << "argument " << i + 1;
    }
}

using ExportRunTest = ExportFixture;

// The plain success path over two pages, checked from the arguments sent down to the file's bytes,
// the wait window and the cursor.
TEST_F(ExportRunTest, TheSampleExportSendsItsArgumentsAndWritesBothPages) {
    TfrmDimeSC& screen = openScriptedScreen();
    // The accented letters and the euro sign take several bytes in UTF-8 but one in Windows-1252,
    // so a missing conversion would show in the file's bytes.
    const std::vector<std::string> first{"10|cabecalho", "20|Indústria de Móveis", "30|€ 1.000,00"};
    const std::vector<std::string> second{"40|segunda página", "90|totais"};
    // The second reply has an empty directory, which as a first reply would stop the run; on a
    // later page it does no harm.
    scripted.script({answer(registroReply("OK", linesPacket(first), serverDir(), "S", "T-17")),
                     answer(registroReply("OK", linesPacket(second), "", "N", ""))});

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    const auto calls = scripted.calls();
    // Fatal, because the checks below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    std::vector<Variant> expected = sampleExportArguments();
    expectArguments(calls[0], expected);
    // Three arguments change for the second page. The continuation comes from the first reply, and
    // the window moves on from its old end: 50000 + 1 = 50001 up to 50000 + 50000 = 100000.
    expected[registro::Continuacao] = "T-17";
    expected[registro::JanelaInicio] = 50001.0;
    expected[registro::JanelaFim] = 100000.0;
    expectArguments(calls[1], expected);

    // Windows-1252, one byte per character, CR LF after every line, the first page before the second.
    EXPECT_EQ(fileBytes(outputFile()), "10|cabecalho\r\n20|Ind\xFAstria de M\xF3veis\r\n30|\x80 1.000,00\r\n"
                                       "40|segunda p\xE1gina\r\n90|totais\r\n");
    // A single name in the directory also shows that the temporary file is gone after success.
    EXPECT_EQ(fileNames(outputDir), std::vector<std::string>{"DIME0309.TXT"});
    // The two blanks at the end belong to the message; the comparison is exact.
    EXPECT_EQ(services.infos(), std::vector<std::string>{"Exportação foi concluída com sucesso.  "});
    EXPECT_TRUE(services.errors().empty());
    EXPECT_TRUE(services.failures().empty());
    // The progress text adds up the lines of the pages so far, 3 and then 3 + 2 = 5, and uses the
    // singular for one page.
    const std::vector<ui::RecordingServices::Entry> waits{{"wait", "Carregando dados do servidor..."},
                                                          {"progress", "1 página, 3 linhas"},
                                                          {"progress", "2 páginas, 5 linhas"},
                                                          {"hideWait", ""}};
    // The log holds other kinds of entries too, so the ones about the wait window are filtered out
    // with their order kept.
    std::vector<ui::RecordingServices::Entry> seen;
    for (const auto& entry : services.log()) {
        if (entry.kind == "wait" || entry.kind == "progress" || entry.kind == "hideWait") {
            seen.push_back(entry);
        }
    }
    EXPECT_EQ(seen, waits);
    EXPECT_EQ(services.texts("cursor"), (std::vector<std::string>{"crHourGlass", "crDefault"}));
    expectRestored();
    EXPECT_EQ(screen.cdsRegistros.RecordCount(), 2); // the last page stays until the next run
}

TEST_F(ExportRunTest, PagesByWindowsWithTheFirstRepliesContinuationAndIgnoresLaterStatus) {
    openScriptedScreen();
    // The later replies carry values that would end the run if they came first: a blocked map, a
    // directory that does not exist and an unknown status.
    scripted.script({
        answer(registroReply("OK", linesPacket({"a"}), serverDir(), "S", "RUN-1")),
        // A later reply counts for its packet and its flag only.
        answer(registroReply("MP_BLOQ", linesPacket({"b"}), "/nowhere/", "S", "OTHER")),
        answer(registroReply("ERRO", linesPacket({"c"}), "", "N", "OTHER")),
    });

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    const auto calls = scripted.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Each window starts one past the previous end and ends 50000 after it: 50000 gives 50001 to
    // 100000, which gives 100001 to 150000.
    const std::pair<double, double> windows[] = {{0, 50000}, {50001, 100000}, {100001, 150000}};
    // The "OTHER" in the second reply must not replace "RUN-1" in the third call.
    const char* continuations[] = {"", "RUN-1", "RUN-1"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(json(calls[i][registro::JanelaInicio]), json(windows[i].first)) << "call " << i + 1;
        EXPECT_EQ(json(calls[i][registro::JanelaFim]), json(windows[i].second)) << "call " << i + 1;
        EXPECT_EQ(calls[i][registro::Continuacao].asString(), continuations[i]) << "call " << i + 1;
    }
    EXPECT_EQ(fileBytes(outputFile()), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(services.texts("progress").back(), "3 páginas, 3 linhas");
    EXPECT_EQ(services.infos().size(), 1u);
}

// The run keeps one argument list across its calls, so whatever a reply writes into it goes out
// again with the next call, apart from the values the run sets itself.
TEST_F(ExportRunTest, WhatTheServerLeavesInTheByReferenceArgumentsIsSentNext) {
    openScriptedScreen();
    scripted.script({
        [&](std::vector<Variant>& args) {
            // These assignments change the arguments on the server side; the client sees them
            // because they travel back with the reply.
            args[registro::Classe] = "00007";
            args[registro::NumTrab] = "31";
            args[registro::Continuacao] = "left by the server"; // replaced by the reply's element 4
            // The next window is worked out from this end and not from a page count: 60001 to
            // 110000.
            args[registro::JanelaFim] = 60000.0;
            args[registro::BalancoPat] = "X";
            return registroReply("OK", linesPacket({"a"}), serverDir(), "S", "RUN-2");
        },
        [&](std::vector<Variant>& args) {
            // On a later page the reply's element 4 is not taken over, so a continuation left in
            // the argument survives and is sent by the third call.
            args[registro::Continuacao] = "RUN-2b";
            // The start left here has no effect, since the next start comes from the end: 2 + 1 =
            // 3, and the next end is 2 + 50000 = 50002.
            args[registro::JanelaInicio] = 1.0;
            args[registro::JanelaFim] = 2.0;
            return registroReply("OK", linesPacket({"b"}), "", "S", "ignored");
        },
        answer(registroReply("OK", linesPacket({"c"}), "", "N", "")),
    });

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    const auto calls = scripted.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1][registro::Classe].asString(), "00007");
    EXPECT_EQ(calls[1][registro::NumTrab].asString(), "31");
    EXPECT_EQ(calls[1][registro::Continuacao].asString(), "RUN-2");
    EXPECT_EQ(json(calls[1][registro::JanelaInicio]), json(60001.0));
    EXPECT_EQ(json(calls[1][registro::JanelaFim]), json(110000.0));
    EXPECT_EQ(calls[1][registro::BalancoPat].asString(), "X");
    EXPECT_EQ(calls[2][registro::Continuacao].asString(), "RUN-2b");
    EXPECT_EQ(json(calls[2][registro::JanelaInicio]), json(3.0));
    EXPECT_EQ(json(calls[2][registro::JanelaFim]), json(50002.0));
    // The due class and the number of workers keep what the server left until the parameters change.
    EXPECT_EQ(stClasse, "00007");
    // setParamValues puts "25" and the class "00001" back when a later test fills its screen, so
    // these values do not carry over.
    EXPECT_EQ(stNumTrab, "31");
}

// The flag is compared without trimming or folding case; anything but "S" ends the run after its
// first page.
TEST_F(ExportRunTest, OnlyTheExactFlagSAsksForAnotherPage) {
    openScriptedScreen();
    for (const std::string flag : {"s", "S ", " S", "N", ""}) {
        SCOPED_TRACE("flag '" + flag + "'");
        // script() also clears the recorded calls, so the count below is for this flag alone. If a
        // flag were wrongly taken as a request for more, the second call would find no reply left
        // and the run would fail.
        scripted.script({answer(registroReply("OK", linesPacket({"x"}), serverDir(), flag, "T"))});
        services.clear();
        EXPECT_EQ(exportClick(), ui::Outcome::Done);
        EXPECT_EQ(scripted.calls().size(), 1u);
        EXPECT_EQ(fileBytes(outputFile()), "x\r\n");
        EXPECT_EQ(services.infos().size(), 1u);
    }
}

TEST_F(ExportRunTest, AnEmptyFirstPageGivesAnEmptyFileAndTheSuccessDialog) {
    openScriptedScreen();
    writeFile(outputFile(), "an earlier declaration\r\n");
    scripted.script({answer(registroReply("OK", linesPacket({}), serverDir(), "N", ""))});

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    // The existence check is needed because fileBytes also returns an empty string for a file that
    // cannot be opened.
    ASSERT_TRUE(std::filesystem::exists(outputFile()));
    EXPECT_EQ(fileBytes(outputFile()), "");
    EXPECT_EQ(services.infos().size(), 1u);
}

TEST_F(ExportRunTest, AnEarlierFileIsReplacedNotAppendedTo) {
    openScriptedScreen();
    // The earlier file is far longer than the new one, so writing over it without truncating would
    // leave a visible tail of z.
    writeFile(outputFile(), std::string(100000, 'z'));
    scripted.script({answer(registroReply("OK", linesPacket({"novo"}), serverDir(), "N", ""))});

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    EXPECT_EQ(fileBytes(outputFile()), "novo\r\n");
}

TEST_F(ExportRunTest, ADirectoryWithoutItsSeparatorGetsOne) {
    openScriptedScreen();
    // outputDir.string() ends without a slash, unlike serverDir().
    scripted.script({answer(registroReply("OK", linesPacket({"x"}), outputDir.string(), "N", ""))});

    EXPECT_EQ(exportClick(), ui::Outcome::Done);

    EXPECT_EQ(fileBytes(outputFile()), "x\r\n");
    EXPECT_EQ(fileNames(outputDir), std::vector<std::string>{"DIME0309.TXT"});
    // Joining directory and file name without a separator would create this file next to the
    // output directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "outDIME0309.TXT"));
}

// The first reply's status and directory are checked in this order: "PARAM", the directory, "MP_BLOQ",
// any status other than "OK". None of them touches the output file.
TEST_F(ExportRunTest, TheFirstReplysStatusAndDirectoryStopTheRunInTheirOrder) {
    openScriptedScreen();
    const std::string earlier = "an earlier declaration\r\n";
    writeFile(outputFile(), earlier);
    const std::string missing = (dir / "missing").string() + "/";
    struct Case {
        std::string status;
        std::string directory;
        std::string error;   // the message shown, or empty
        std::string failure; // a fragment of the error that reaches the host's display, or empty
    };
    // The pairs fix the order of the checks. "PARAM" is refused even with a good directory;
    // "MP_BLOQ" with a missing directory reports the directory, so that check comes before the
    // blocked map. The status is case sensitive: "ok" is an error that quotes the status.
    const Case cases[] = {
        {"PARAM", serverDir(), "Diretório inválido para baixar arquivo.", ""},
        {"OK", missing, "Diretório inválido para baixar arquivo.", ""},
        {"OK", "", "Diretório inválido para baixar arquivo.", ""},
        {"MP_BLOQ", missing, "Diretório inválido para baixar arquivo.", ""},
        {"MP_BLOQ", serverDir(), "Para geração da declaração acessória o mapa deve estar bloqueado.", ""},
        {"ERRO", serverDir(), "", "'ERRO'"},
        {"ok", serverDir(), "", "'ok'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + " in '" + c.directory + "'");
        services.clear();
        // The flag promises another page, so the single call counted below proves that the run
        // stopped at the first reply.
        scripted.script({answer(registroReply(c.status, linesPacket({"never"}), c.directory, "S", "T"))});

        // A refusal shown as a message ends in Aborted; an unexpected status is raised as an error
        // and ends in Failed.
        EXPECT_EQ(exportClick(), c.error.empty() ? ui::Outcome::Failed : ui::Outcome::Aborted);

        EXPECT_EQ(scripted.calls().size(), 1u);
        EXPECT_EQ(services.errors(), c.error.empty() ? std::vector<std::string>{} : std::vector{c.error});
        if (!c.failure.empty()) {
            ASSERT_EQ(services.failures().size(), 1u);
            EXPECT_NE(services.failures()[0].find(c.failure), std::string::npos) << services.failures()[0];
        }
        expectEarlierFileKept(earlier);
    }
}

// Every way a run can fail once the file was begun: the earlier declaration stays byte for byte, no
// temporary file is left, no success is announced, and the error says what went wrong.
TEST_F(ExportRunTest, AFailureOnAnyPageLeavesTheEarlierFileAndNoTemporaryFile) {
    openScriptedScreen();
    const std::string earlier = "10|declaração anterior\r\n90|totais\r\n";
    writeFile(outputFile(), earlier);
    // The last field and the last cell of every row are dropped together, so the packet stays
    // consistent and lacks nothing but the line text.
    data::DataPacket withoutLines = linesPacket({"a"});
    withoutLines.fields.pop_back();
    for (auto& row : withoutLines.rows) {
        row.pop_back();
    }
    const VariantArray fourValues{"OK", linesPacket({"a"}), serverDir(), "N"};
    struct Case {
        std::string name;
        ScriptedServer::Reply secondReply;
        std::string failure; // a fragment of the error text
    };
    // Each case is a second reply with the text its error must contain. The line number in the
    // Windows-1252 case counts through the whole file: three lines from the first page plus the
    // third of the second gives 6. The 4001 characters are one over the limit.
    const std::vector<Case> cases = {
        {"server error",
         [](std::vector<Variant>&) -> Variant {
             throw net::RpcError(net::rpc_code::ApplicationFailure, "falha ao montar a página");
         },
         "falha ao montar a página"},
        {"reply of four values", answer(fourValues), "recebido um array de 4 valores"},
        {"reply that is a text", answer("OK"), "recebido texto"},
        {"packet without DSREGARQMAG", answer(registroReply("OK", withoutLines, "", "N", "")), "DSREGARQMAG"},
        {"line over 4000 characters",
         answer(registroReply("OK", linesPacket({"b", std::string(4001, 'x')}), "", "N", "")), "4000"},
        {"character outside Windows-1252",
         answer(registroReply("OK", linesPacket({"b", "c", "d 中"}), "", "N", "")), "linha 6"},
        {"flag that is no text", answer(VariantArray{"OK", linesPacket({"b"}), "", VariantArray{}, ""}),
         "array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.clear();
        // The first page is good and asks for another, so the file has been begun when the second
        // reply fails.
        scripted.script({answer(registroReply("OK", linesPacket({"1", "2", "3"}), serverDir(), "S", "T")),
                         c.secondReply});

        EXPECT_EQ(exportClick(), ui::Outcome::Failed);

        EXPECT_EQ(scripted.calls().size(), 2u);
        ASSERT_EQ(services.failures().size(), 1u);
        EXPECT_NE(services.failures()[0].find(c.failure), std::string::npos) << services.failures()[0];
        expectEarlierFileKept(earlier);
    }
}

TEST_F(ExportRunTest, AFirstReplyOfTheWrongShapeWritesNothing) {
    openScriptedScreen();
    struct Case {
        std::string name;
        Variant reply;
        std::string failure;
    };
    // The last case has the flag "N" and still fails, so the continuation is read as text even
    // when no second page will use it.
    const Case cases[] = {
        {"null", Variant(), "recebido nulo"},
        {"six values", VariantArray{"OK", linesPacket({}), serverDir(), "N", "", ""},
         "recebido um array de 6"},
        {"a packet", linesPacket({"a"}), "recebido pacote"},
        {"continuation that is no text",
         VariantArray{"OK", linesPacket({}), serverDir(), "N", VariantArray{}}, "array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.clear();
        scripted.script({answer(c.reply)});

        EXPECT_EQ(exportClick(), ui::Outcome::Failed);

        ASSERT_EQ(services.failures().size(), 1u);
        EXPECT_NE(services.failures()[0].find(c.failure), std::string::npos) << services.failures()[0];
        // No earlier file was written in this test, so a leftover of any kind, temporary or final,
        // would show here.
        EXPECT_TRUE(fileNames(outputDir).empty());
        expectRestored();
    }
}

TEST_F(ExportRunTest, AServerThatDiesBetweenPagesLosesNothing) {
    openScriptedScreen();
    writeFile(outputFile(), "earlier\r\n");
    scripted.script({answer(registroReply("OK", linesPacket({"a"}), serverDir(), "S", "T"))});
    // The first page is written and shown as progress before the second call goes out.
    ui::Application().setProcessMessagesHook([&] {
        // The hook may run before the first page has arrived; waiting for a progress entry keeps
        // the server alive until that page is written.
        if (!services.texts("progress").empty()) {
            scripted.stop();
        }
    });

    EXPECT_EQ(exportClick(), ui::Outcome::Failed);

    EXPECT_EQ(services.failures().size(), 1u);
    EXPECT_TRUE(services.infos().empty());
    EXPECT_EQ(fileBytes(outputFile()), "earlier\r\n");
    EXPECT_EQ(fileNames(outputDir), std::vector<std::string>{"DIME0309.TXT"});
    expectRestored();
}

TEST_F(ExportRunTest, AFullDiskEndsTheRunAndLosesNothing) {
    openScriptedScreen();
    const std::string earlier = "earlier\r\n";
    writeFile(outputFile(), earlier);
    // One page is 3000 lines of 1002 bytes with CR LF, about 3 MB, well over the 512 KB limit set
    // below, so writing fails within the first page.
    const std::vector<std::string> page(3000, std::string(1000, 'x'));
    scripted.script({answer(registroReply("OK", linesPacket(page), serverDir(), "S", "T")),
                     answer(registroReply("OK", linesPacket(page), "", "N", ""))});
    ui::Outcome outcome;
    {
        // The limit applies to the whole process, so its scope covers the click alone and is
        // lifted before the checks.
        FileSizeLimit limit(512 * 1024);
        outcome = exportClick();
    }

    EXPECT_EQ(outcome, ui::Outcome::Failed);
    ASSERT_EQ(services.failures().size(), 1u);
    EXPECT_NE(services.failures()[0].find("Não foi possível gravar o arquivo"), std::string::npos)
        << services.failures()[0];
    expectEarlierFileKept(earlier);
}

} // namespace
} // namespace dimesc::testing
