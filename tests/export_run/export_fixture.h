#pragma once
// The export screen against a server whose replies a test scripts: an RpcServer of its own over
// loopback, serving the server object's methods and recording every argument list it receives. The
// real reference server of the module fixture serves the end-to-end cases.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "params/code_tables.h"
#include "platform/codec/codec.h"
#include "platform/library/utils.h"
#include "platform/rpc_server/rpc_server.h"
#include "platform/ui/utf8.h"
#include "tests/support/module_fixture.h"

namespace dimesc::testing {

namespace registro = contract::registro;
using data::Variant;
using data::VariantArray;

// A page of declaration lines as the server sends it.
inline data::DataPacket linesPacket(const std::vector<std::string>& lines) {
    data::DataPacket packet;
    packet.fields = {
        {std::string(registro::NRSEQARQMAG), data::FieldType::String, registro::NRSEQARQMAGSize},
        {std::string(registro::NRORDREGARQ), data::FieldType::String, registro::NRORDREGARQSize},
        {std::string(registro::DSREGARQMAG), data::FieldType::String, registro::DSREGARQMAGSize}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        packet.rows.push_back({data::Cell("1"), data::Cell(std::to_string(i + 1)), data::Cell(lines[i])});
    }
    return packet;
}

inline Variant registroReply(const std::string& status, data::DataPacket packet, const std::string& directory,
                             const std::string& more, const std::string& continuation) {
    return VariantArray{Variant(status), Variant(std::move(packet)), Variant(directory), Variant(more),
                        Variant(continuation)};
}

// `count` lines "<prefix> 1", "<prefix> 2", ...
inline std::vector<std::string> numberedLines(const std::string& prefix, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back(prefix + " " + std::to_string(i));
    }
    return lines;
}

inline std::string crlfJoined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> fileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For its lifetime, a file-size limit makes the disk refuse further bytes as a full disk does.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

class ScriptedServer {
  public:
    // A reply to one GetRegistro call; it may overwrite the by-reference arguments.
    using Reply = std::function<Variant(std::vector<Variant>& args)>;

    ScriptedServer() {
        const std::string object(contract::ServerObject);
        rpc_.addMethod(object, std::string(contract::method::GetRegistro), contract::GetRegistroArgs,
                       [this](std::vector<Variant>& args) { return getRegistro(args); });
        rpc_.addMethod(object, std::string(contract::method::GetVfLivroMag), contract::GetVfLivroMagArgs,
                       [this](std::vector<Variant>& args) { return getVfLivroMag(args); });
        rpc_.addMethod(object, std::string(contract::method::GetTipoDemo), contract::GetTipoDemoArgs,
                       [](std::vector<Variant>& args) { return getTipoDemo(args); });
        port_ = rpc_.listen("127.0.0.1", 0);
        rpc_.start();
    }

    int port() const { return port_; }
    void stop() { rpc_.stop(); }

    // The replies of the next GetRegistro calls, in order; a call beyond them fails.
    void script(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        replies_.assign(replies.begin(), replies.end());
        calls_.clear();
    }
    // Each GetRegistro call's arguments as they arrived.
    std::vector<std::vector<Variant>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // GetVfLivroMag answers a code with the row {code as the server gives it, description}.
    void addBook(const std::string& asked, const std::string& returned, const std::string& name) {
        std::lock_guard lock(mutex_);
        books_[asked] = {returned, name};
    }

  private:
    Variant getRegistro(std::vector<Variant>& args) {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(args);
            if (replies_.empty()) {
                throw net::RpcError(net::rpc_code::ApplicationFailure, "no scripted reply left");
            }
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
        return reply(args);
    }

    Variant getVfLivroMag(std::vector<Variant>& args) {
        std::lock_guard lock(mutex_);
        data::DataPacket packet;
        packet.fields = {{std::string(contract::livromag::CDLIVROMAG), data::FieldType::String, 10},
                         {std::string(contract::livromag::NMLIVROMAG), data::FieldType::String, 50}};
        const auto book = books_.find(args.at(0).asString());
        if (book != books_.end()) {
            packet.rows.push_back({data::Cell(book->second.first), data::Cell(book->second.second)});
        }
        return VariantArray{Variant("OK"), Variant(std::move(packet))};
    }

    // The four statement types of the demo data; "T" lists them all.
    static Variant getTipoDemo(std::vector<Variant>& args) {
        static const std::pair<const char*, const char*> types[] = {{"01", "Balanço Patrimonial - Ativo"},
                                                                    {"02", "Balanço Patrimonial - Passivo"},
                                                                    {"03", "Demonstração do Resultado"},
                                                                    {"04", "Detalhamento das Despesas"}};
        data::DataPacket packet;
        packet.fields = {{std::string(contract::tipodemo::CDTIPODEMO), data::FieldType::String, 2},
                         {std::string(contract::tipodemo::NMTIPODEMO), data::FieldType::String, 30}};
        for (const auto& [code, name] : types) {
            if (args.at(1).asString() == contract::tipodemo::All || args.at(0).asString() == code) {
                packet.rows.push_back({data::Cell(code), data::Cell(name)});
            }
        }
        return VariantArray{Variant("OK"), Variant(std::move(packet))};
    }

    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<std::vector<Variant>> calls_;
    std::map<std::string, std::pair<std::string, std::string>> books_;
    net::RpcServer rpc_;
    int port_ = 0;
};

// A reply that answers with `value` whatever the call.
inline ScriptedServer::Reply answer(Variant value) {
    return [value](std::vector<Variant>&) { return value; };
}

class ExportFixture : public ModuleFixture {
  protected:
    // The export screen connected to the scripted server, filled for the sample export of the first
    // quarter of 2009: tax 01, company 03 and its state registration, January to March 2009, book 1,
    // balance sheet off, file DIME0309.TXT, and the parameter values the parameters screen leaves.
    TfrmDimeSC& openScriptedScreen() {
        lib::hostSettings().appServerPort = scripted.port();
        scripted.addBook("0000000001", "0000000001", "Registro de Entradas e Saídas 2009");
        TfrmDimeSC& screen = openExportScreen();
        fillScreen(screen, "03", "254567890");
        services.clear();
        return screen;
    }

    // The export screen on the reference server, filled like the sample export for the demo company
    // 01 and its registration whose maps of January to March 2009 are locked.
    TfrmDimeSC& openDemoScreen() {
        TfrmDimeSC& screen = openExportScreen();
        fillScreen(screen, "01", "251234567");
        services.clear();
        return screen;
    }

    // Types as a user does, field by field; the months are set directly, since leaving one month while
    // the other is still empty asks for it.
    void fillScreen(TfrmDimeSC& screen, std::string_view company, std::string_view registration) {
        screen.depMesInicial.SetDate({2009, 1, 1});
        screen.depMesFinal.SetDate({2009, 3, 1});
        ASSERT_EQ(typeAndTab(screen.medCdImposto, "01"), ui::Outcome::Done);
        ASSERT_EQ(typeAndTab(screen.medCdEmpresa, company), ui::Outcome::Done);
        ASSERT_EQ(typeAndTab(screen.edtNrInscricao, registration), ui::Outcome::Done);
        ASSERT_EQ(typeAndTab(screen.medCdLivroMag, "1"), ui::Outcome::Done);
        ASSERT_EQ(typeInto(screen.edtNmArquivo, "DIME0309.TXT"), ui::Outcome::Done);
        setParamValues();
    }

    static void setParamValues() {
        stClasse = "00001";
        stNumTrab = "25";
        stTipoDeclaracao = cbbTipoDeclaracaoList().items[0];
        stTipoRegime = cbbRegimeList().items[1];
        stConsolidada = cbbConsolidadaList().items[0];
        stCentralizada = cbbCentralizadaList().items[0];
        stMovimento = cbbMovimentoList().items[2];
        stTributario = cbbTributarioList().items[1];
        stEscContabil = cbbEscContabilList().items[0];
        stIncFiscal = cbbIncentivoFiscalList().items[1];
        stGerInventario = cbbInventarioList().items[1];
        stTpAtividade = cbbTpAtividadeList().items[0];
    }

    ui::Outcome exportClick() { return ui::gesture::click(frmDimeSC->sbtImportExport); }

    // The directory as the server names it, with its trailing separator.
    std::string serverDir() const { return outputDir.string() + "/"; }
    std::filesystem::path outputFile() const { return outputDir / "DIME0309.TXT"; }

    // After any way out of a run: the wait window is gone and the cursor is back.
    void expectRestored() {
        EXPECT_FALSE(services.waitShowing());
        EXPECT_EQ(ui::Screen().Cursor(), ui::crDefault);
    }

    // A run that failed: no success announced, the earlier declaration byte for byte, no temporary file
    // left beside it, wait window and cursor restored.
    void expectEarlierFileKept(const std::string& earlier) {
        EXPECT_TRUE(services.infos().empty());
        EXPECT_EQ(fileBytes(outputFile()), earlier);
        EXPECT_EQ(fileNames(outputDir), std::vector<std::string>{"DIME0309.TXT"});
        expectRestored();
    }

    ScriptedServer scripted;
};

} // namespace dimesc::testing
