// The export button: every check of the screen in its fixed order, the parameter values, the export run
// and its success. Also the character rule of the file-name field.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "export/Cli_fis06200.h"
#include "params/Cli_fis06210.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"
#include "platform/ui/utf8.h"

namespace dimesc {

namespace {

// The characters a file name may not hold, in the order they are tested.
constexpr std::u32string_view RefusedFileNameChars = U"*\\/#!?@$%&+,^~<>;=";

bool isRefusedFileNameChar(char32_t ch) {
    return RefusedFileNameChars.find(ch) != std::u32string_view::npos;
}

bool isControlChar(char32_t ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// Typing refuses only some characters; a pasted name could still hold a path separator and so write
// outside the server's directory, or name the directory itself.
bool isValidFileName(const std::string& name) {
    const std::u32string chars = ui::toCodePoints(name);
    bool onlyPoints = true;
    for (const char32_t ch : chars) {
        if (isRefusedFileNameChar(ch) || isControlChar(ch)) {
            return false;
        }
        onlyPoints = onlyPoints && ch == U'.';
    }
    return !onlyPoints;
}

} // namespace

void TfrmDimeSC::sbtImportExportClick(ui::TObject& /*sender*/) {
    grbDadosRelExit(grbDadosRel);
    Vd_Imposto(true);
    Vd_Empresa(true);
    Vd_Inscricao(true);
    Vd_Data(true);
    Vd_LivroMagnetico();

    if (chkBalancoPat.Checked()) {
        Vd_Ativo(true);
        // Only the asset code is asked of the server again; the other three are tested for blank.
        using BlankCheck = std::pair<ui::TMaskEdit*, const char*>;
        for (const auto& [field, key] : std::initializer_list<BlankCheck>{{&medPassivo, "DEMO_P"},
                                                                          {&medDre, "DEMO_D"},
                                                                          {&medDespesas, "DEMO_E"},
                                                                          {&depDtContab, "DTCONTAB_DEV"}}) {
            if (lib::EmptyString(field->Text())) {
                field->SetFocus();
                lib::MensErro(msgPadrao.Msg(key), true);
            }
        }
        depDtContab.CheckValidDate();
    }

    if (lib::EmptyString(edtNmArquivo.Text())) {
        edtNmArquivo.SetFocus();
        lib::MensErro(msgPadrao.Msg("Arq_Inf"), true);
    }
    if (!isValidFileName(edtNmArquivo.Text())) {
        edtNmArquivo.SetFocus();
        lib::MensErro(msgPadrao.Msg("Chr_Inv"), true);
    }

    if (anyParamValueBlank()) {
        lib::MensErro(msgPadrao.Msg("Par_Dime"), false);
        CriaParamDimeSc();
        ui::Abort();
    }

    // No earlier file is deleted here: the only file the export touches is its output file, which the
    // run replaces once the new declaration is complete.
    AbreQuerys();
    lib::MensInfo(msgPadrao.Msg("Sucess"));
}

void TfrmDimeSC::edtNmArquivoKeyPress(ui::TObject& /*sender*/, char32_t& key) {
    if (isRefusedFileNameChar(key)) {
        edtNmArquivo.SetFocus();
        lib::MensErro(msgPadrao.Msg("Chr_Inv"), true);
    }
}

} // namespace dimesc
