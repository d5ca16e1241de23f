// The export run: asks the application server for the declaration page by page, by windows of line
// numbers, and writes every line into the file in the directory the server names.

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "contracts/rdm_dime_sc.h"
#include "export/Cli_fis06200.h"
#include "export/declaration_file.h"
#include "platform/library/dialogs.h"
#include "platform/library/settings.h"
#include "platform/library/utils.h"
#include "platform/ui/application.h"

namespace dimesc {

namespace registro = contract::registro;

namespace {

constexpr int WaitKind = 6;

// What one run carries from call to call. The continuation text, the window and the balance-sheet flag
// go out by reference and come back as the server left them.
struct RunState {
    data::Date mesFinal; // month and year of the final month, taken once for the whole run
    std::string continuacao;
    double janelaInicio = 0;
    double janelaFim = registro::WindowSize;
    std::string balancoPat;
    std::string maisPaginas;
};

// The 29 arguments, read from the screen and the parameter values as they stand at this call.
std::vector<net::Arg> registroArgs(const TfrmDimeSC& screen, const RunState& run) {
    using net::Arg;
    std::vector<Arg> args(contract::GetRegistroArgs);
    args[registro::Imposto] = Arg::val(screen.medCdImposto.Text());
    args[registro::Empresa] = Arg::val(screen.medCdEmpresa.Text());
    args[registro::Inscricao] = Arg::val(screen.edtNrInscricao.Text());
    args[registro::DataInicial] = Arg::val(lib::PriDiaMes(screen.depMesInicial.GetDate()));
    args[registro::DataFinal] = Arg::val(lib::UltDiaMes(run.mesFinal.month, run.mesFinal.year));
    args[registro::TipoDeclaracao] = Arg::val(firstChars(stTipoDeclaracao, 1));
    args[registro::TipoRegime] = Arg::val(firstChars(stTipoRegime, 2));
    args[registro::Consolidada] = Arg::val(firstChars(stConsolidada, 1));
    args[registro::Centralizada] = Arg::val(firstChars(stCentralizada, 1));
    args[registro::Movimento] = Arg::val(firstChars(stMovimento, 1));
    args[registro::Tributario] = Arg::val(firstChars(stTributario, 1));
    args[registro::EscContabil] = Arg::val(firstChars(stEscContabil, 1));
    args[registro::NomeArquivo] = Arg::val(screen.edtNmArquivo.Text());
    args[registro::Classe] = Arg::ref(stClasse);
    args[registro::NumTrab] = Arg::ref(stNumTrab);
    args[registro::IncFiscal] = Arg::val(firstChars(stIncFiscal, 1));
    args[registro::GerInventario] = Arg::val(firstChars(stGerInventario, 1));
    args[registro::Constante] = Arg::val("S");
    args[registro::Continuacao] = Arg::ref(run.continuacao);
    args[registro::JanelaInicio] = Arg::ref(run.janelaInicio);
    args[registro::JanelaFim] = Arg::ref(run.janelaFim);
    args[registro::BalancoPat] = Arg::ref(run.balancoPat);
    args[registro::Ativo] = Arg::val(lib::Trim(screen.medAtivo.Text()));
    args[registro::Passivo] = Arg::val(lib::Trim(screen.medPassivo.Text()));
    args[registro::Dre] = Arg::val(lib::Trim(screen.medDre.Text()));
    args[registro::Despesas] = Arg::val(lib::Trim(screen.medDespesas.Text()));
    args[registro::DataContabil] = Arg::val(screen.depDtContab.GetUltDia());
    args[registro::TpAtividade] = Arg::val(firstChars(stTpAtividade, 3));
    args[registro::LivroMag] = Arg::val(screen.medCdLivroMag.Text());
    return args;
}

// Whatever the server left in the by-reference arguments is what the next call sends.
void takeByRefs(const std::vector<net::Arg>& args, RunState& run) {
    stClasse = args[registro::Classe].value.asString();
    stNumTrab = args[registro::NumTrab].value.asString();
    run.continuacao = args[registro::Continuacao].value.asString();
    run.janelaInicio = args[registro::JanelaInicio].value.asDouble();
    run.janelaFim = args[registro::JanelaFim].value.asDouble();
    run.balancoPat = args[registro::BalancoPat].value.asString();
}

data::VariantArray replyParts(data::Variant reply) {
    if (!reply.isArray() || reply.asArray().size() != registro::reply::Size) {
        const std::string got = reply.isArray()
                                    ? "um array de " + std::to_string(reply.asArray().size()) + " valores"
                                    : reply.kindName();
        throw std::runtime_error(
            "Resposta inválida do servidor de aplicação a GetRegistro: esperado um array de " +
            std::to_string(registro::reply::Size) + " valores, recebido " + got + ".");
    }
    return std::move(reply).takeArray();
}

data::VariantArray callGetRegistro(TfrmDimeSC& screen, RunState& run) {
    std::vector<net::Arg> args = registroArgs(screen, run);
    data::Variant reply = screen.netArqDig.AppServer().call(std::string(contract::method::GetRegistro), args);
    takeByRefs(args, run);
    return replyParts(std::move(reply));
}

bool directoryExists(const std::string& directory) {
    std::error_code error;
    return !directory.empty() && std::filesystem::is_directory(directory, error);
}

// The first reply decides whether there is anything to write: "PARAM" first, then the directory, then
// "MP_BLOQ", then any status other than "OK". Gives the directory to write in: the server's, unless the
// host's settings name the folder where this workstation reaches it.
std::string checkFirstReply(const TfrmDimeSC& screen, const data::VariantArray& reply) {
    const std::string status = reply[registro::reply::Status].asString();
    if (status == registro::StatusParam) {
        lib::MensErro(screen.msgPadrao.Msg("Dir_Inv"), true);
    }
    std::string directory = lib::OutputFolder(reply[registro::reply::Diretorio].asString());
    if (!directoryExists(directory)) {
        lib::MensErro(screen.msgPadrao.Msg("Dir_Inv"), true);
    }
    if (status == registro::StatusMapaBloq) {
        lib::MensErro(screen.msgPadrao.Msg("MP_BLOQ"), true);
    }
    if (status != registro::StatusOk) {
        throw std::runtime_error("O servidor de aplicação não gerou a declaração: respondeu com o status '" +
                                 status + "'.");
    }
    return directory;
}

std::filesystem::path outputPath(std::string directory, const std::string& fileName) {
    if (directory.back() != std::filesystem::path::preferred_separator) {
        directory += std::filesystem::path::preferred_separator;
    }
    return directory + fileName;
}

void writePage(data::TClientDataSet& records, DeclarationFile& file) {
    const data::TField& line = records.FieldByName(registro::DSREGARQMAG);
    for (records.First(); !records.Eof(); records.Next()) {
        file.writeLine(line.AsStringView());
    }
}

std::string progressText(int pages, std::int64_t lines) {
    return std::to_string(pages) + (pages == 1 ? " página, " : " páginas, ") + std::to_string(lines) +
           (lines == 1 ? " linha" : " linhas");
}

} // namespace

void TfrmDimeSC::AbreQuerys() {
    RunState run;
    run.mesFinal = depMesFinal.GetDate();
    run.balancoPat = chkBalancoPat.Checked() ? "S" : "N";

    lib::WaitWindowGuard wait(this, WaitKind, msgPadrao.Msg("Carg_Serv"));
    ui::CursorGuard busy(ui::crHourGlass);

    data::VariantArray reply = callGetRegistro(*this, run);
    run.continuacao = reply[registro::reply::Continuacao].asString();
    run.maisPaginas = reply[registro::reply::MaisPaginas].asString();
    const std::string directory = checkFirstReply(*this, reply);

    // Lines go into a temporary file beside the output file, which takes its place only after the last
    // page: a run that fails leaves an earlier declaration as it was.
    DeclarationFile file(outputPath(directory, edtNmArquivo.Text()));
    cdsRegistros.setData(std::move(reply[registro::reply::Packet]));
    writePage(cdsRegistros, file);
    int pages = 1;
    lib::ShowAviProgress(progressText(pages, file.lineCount()));

    while (run.maisPaginas == registro::MorePages) {
        run.janelaInicio = run.janelaFim + 1;
        run.janelaFim = run.janelaFim + registro::WindowSize;
        cdsRegistros.EmptyDataSet();
        reply = callGetRegistro(*this, run);
        run.maisPaginas = reply[registro::reply::MaisPaginas].asString();
        if (run.maisPaginas != registro::MorePages) {
            file.lastLinesFollow();
        }
        cdsRegistros.setData(std::move(reply[registro::reply::Packet]));
        writePage(cdsRegistros, file);
        lib::ShowAviProgress(progressText(++pages, file.lineCount()));
    }

    file.commit();
    wait.hide();
}

} // namespace dimesc
