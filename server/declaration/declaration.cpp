#include "server/declaration/declaration.h"

#include "platform/text/utf8.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "server/staging/background_threads.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace {

constexpr char Sep = '|';

// Dates in the declaration are written day first, DDMMYYYY.
std::string ddmmyyyy(const data::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%04d", date.day, date.month, date.year);
    return text;
}

int monthIndex(const data::Date& date) {
    return date.year * 12 + (date.month - 1);
}

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Numbers the lines, holds them to the width of DSREGARQMAG and to UTF-8. Lines are counted in characters.
class CheckedLines {
  public:
    explicit CheckedLines(LineSink& sink) : sink_(sink) {}

    void add(std::string_view line) {
        ++count_;
        const std::optional<std::size_t> chars = text::validCodePointCount(line);
        if (!chars) {
            throw std::runtime_error(texts::lineNotUtf8(count_));
        }
        if (*chars > MaxLineChars) {
            throw std::runtime_error(texts::lineTooLong(count_, *chars, MaxLineChars));
        }
        sink_.addLine(line);
    }
    std::size_t count() const { return count_; }

  private:
    LineSink& sink_;
    std::size_t count_ = 0;
};

std::string headerLine(const DeclarationRequest& r) {
    std::string line(record::Header);
    for (const std::string& field : {r.imposto,
                                     r.empresa,
                                     r.inscricao,
                                     ddmmyyyy(r.dataInicial),
                                     ddmmyyyy(r.dataFinal),
                                     r.tipoDeclaracao,
                                     r.tipoRegime,
                                     r.consolidada,
                                     r.centralizada,
                                     r.movimento,
                                     r.tributario,
                                     r.escContabil,
                                     r.nomeArquivo,
                                     r.classe,
                                     r.numTrab,
                                     r.incFiscal,
                                     r.gerInventario,
                                     r.constante,
                                     r.balancoPat,
                                     r.ativo,
                                     r.passivo,
                                     r.dre,
                                     r.despesas,
                                     ddmmyyyy(r.dataContabil),
                                     r.tpAtividade,
                                     r.livroMag}) {
        line += Sep;
        line += field;
    }
    return line;
}

struct Totals {
    std::int64_t entradas = 0;
    std::int64_t contabilEntradas = 0;
    std::int64_t impostoEntradas = 0;
    std::int64_t saidas = 0;
    std::int64_t contabilSaidas = 0;
    std::int64_t impostoSaidas = 0;
    std::int64_t balanco = 0;

    void addMovement(char tipo, const MovementValues& v) {
        if (tipo == 'E') {
            ++entradas;
            contabilEntradas += v.contabil;
            impostoEntradas += v.imposto;
        } else {
            ++saidas;
            contabilSaidas += v.contabil;
            impostoSaidas += v.imposto;
        }
    }

    Totals& operator+=(const Totals& other) {
        entradas += other.entradas;
        contabilEntradas += other.contabilEntradas;
        impostoEntradas += other.impostoEntradas;
        saidas += other.saidas;
        contabilSaidas += other.contabilSaidas;
        impostoSaidas += other.impostoSaidas;
        balanco += other.balanco;
        return *this;
    }
};

// Lines in one buffer, so that a batch of them costs a few allocations instead of one per line.
class LineBatch {
  public:
    void add(std::string_view line) {
        text_ += line;
        ends_.push_back(text_.size());
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::size_t bytes() const { return text_.size() + ends_.size() * sizeof(std::size_t); }
    std::size_t capacity() const { return text_.capacity(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }

  private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

// The entries or the exits of one month: a run of consecutive lines, built on a worker connection and
// handed over in batches while it grows, so that the first pages need not wait for whole months.
struct MovementGroup {
    std::string mes;
    char tipo = 'E';
    std::deque<LineBatch> batches; // handed over and not yet taken
    std::size_t pendingBytes = 0;  // in those batches
    Totals totals;                 // complete once done
    bool done = false;
    std::exception_ptr error;
};

std::vector<MovementGroup> movementGroups(const DeclarationRequest& request) {
    std::vector<MovementGroup> groups;
    for (int month = monthIndex(request.dataInicial); month <= monthIndex(request.dataFinal); ++month) {
        const std::string mes = anoMes({month / 12, month % 12 + 1, 1});
        for (const char tipo : {'E', 'S'}) {
            groups.push_back({mes, tipo, {}, 0, {}, false, nullptr});
        }
    }
    return groups;
}

// Runs the groups on the snapshot's worker connections, taking them in file order, and lets the reader
// take each group's lines in that order. Destroying it stops the workers early and waits for them. The
// workers run in threads that every build shares: a worker only waits for the build that gave it work to
// take its lines, and groups are taken in file order, so builds sharing them never wait for each other
// for good.
class MovementBuild {
  public:
    MovementBuild(SharedSnapshot& snapshot, const DeclarationRequest& request, BackgroundThreads& readers)
        : request_(request), groups_(movementGroups(request)) {
        // The builder only takes batches while the movements are read, so its own connection reads too.
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
            {
                // Under the lock: the readers launched before this one count down under it already.
                const std::lock_guard lock(mutex_);
                ++workers_;
            }
            readers.launch([this, &db = snapshot.connection(i)](std::stop_token) {
                work(db);
                const std::lock_guard lock(mutex_);
                --workers_;
                changed_.notify_all();
            });
        }
    }

    ~MovementBuild() {
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return workers_ == 0; });
    }

    std::size_t size() const { return groups_.size(); }

    // Waits for the group's next batch and moves it into out; false once the group is complete and every
    // line of it was taken. Batches change hands whole under the lock: their lines are never copied there.
    bool take(std::size_t index, LineBatch& out) {
        MovementGroup& group = groups_[index];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !group.batches.empty() || group.done; });
        if (group.error) {
            std::rethrow_exception(group.error);
        }
        keepSpare(std::move(out));
        if (group.batches.empty()) {
            out = LineBatch();
            return false;
        }
        out = std::move(group.batches.front());
        group.batches.pop_front();
        group.pendingBytes -= out.bytes();
        changed_.notify_all(); // a reader may be waiting for room
        return true;
    }

    // The group's totals, once take() has answered false.
    const Totals& totals(std::size_t index) const { return groups_[index].totals; }

  private:
    static constexpr std::size_t BatchLines = 2048;
    // The lines a group may hold not yet taken. The builder takes the groups in order, so while it takes
    // one group as its reader makes it, the other readers can only fill theirs this far ahead: a few
    // batches kept them waiting most of the time (the build took twice as long as its readers' work);
    // a few MiB lets them work through most of a group, and bounds what a build holds twice.
    static constexpr std::size_t PendingBytes = std::size_t{4} << 20;

    void work(Database& db) {
        // A statement that cannot even be prepared fails every group this worker takes, so that the
        // reader waiting for them learns why.
        std::optional<Statement> stmt;
        std::exception_ptr setupError;
        try {
            stmt.emplace(db,
                         "SELECT CDCFOP, VLCONTABIL, VLBASECALCULO, VLIMPOSTO, VLISENTAS, VLOUTRAS, DSCFOP "
                         "FROM MOVCFOP WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2 AND NRANOMES = ?3 "
                         "AND TPMOVIMENTO = ?4 ORDER BY CDCFOP");
        } catch (...) {
            setupError = std::current_exception();
        }
        LineBatch batch;
        for (std::size_t index = next_++; index < groups_.size() && !cancelled_; index = next_++) {
            MovementGroup& group = groups_[index];
            batch.clear();
            Totals totals;
            std::exception_ptr error = setupError;
            if (!error) {
                try {
                    fill(*stmt, group, totals, batch);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            const std::lock_guard lock(mutex_);
            group.totals = totals;
            group.error = error;
            group.done = true;
            changed_.notify_all();
        }
    }

    // `batch` is the reader's buffer, empty between groups.
    void fill(Statement& stmt, MovementGroup& group, Totals& totals, LineBatch& batch) {
        stmt.reset();
        stmt.bind(1, request_.empresa).bind(2, request_.inscricao).bind(3, group.mes);
        stmt.bind(4, std::string_view(&group.tipo, 1));
        std::string line;
        while (stmt.step() && !cancelled_) {
            const MovementValues values{stmt.integer(1), stmt.integer(2), stmt.integer(3), stmt.integer(4),
                                        stmt.integer(5)};
            formatMovementLine(line, group.tipo, group.mes, stmt.text(0), values, stmt.text(6));
            batch.add(line);
            totals.addMovement(group.tipo, values);
            if (batch.size() == BatchLines) {
                handOver(group, batch);
            }
        }
        handOver(group, batch);
    }

    // Waits while the group already holds its share of lines not yet taken: the reader must not run
    // ahead of the pages by more than PendingBytes, or a build would hold its whole declaration twice.
    // The batch goes whole, and the reader goes on in a buffer the builder has finished with.
    void handOver(MovementGroup& group, LineBatch& batch) {
        if (batch.empty()) {
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return group.pendingBytes < PendingBytes || cancelled_; });
        group.pendingBytes += batch.bytes();
        group.batches.push_back(std::move(batch));
        batch = takeSpare();
        changed_.notify_all();
    }

    // Buffers of batches the builder has taken, for the readers to fill again: a batch's blocks are
    // reused rather than allocated and freed for every 2,048 lines. With mutex_ held.
    void keepSpare(LineBatch&& batch) {
        if (batch.capacity() > 0 && spare_.size() < MaxSpare) {
            batch.clear();
            spare_.push_back(std::move(batch));
        }
    }
    LineBatch takeSpare() {
        if (spare_.empty()) {
            return {};
        }
        LineBatch batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }

    const DeclarationRequest& request_;
    std::vector<MovementGroup> groups_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t workers_ = 0; // readers not yet finished; the destructor waits for none
    static constexpr std::size_t MaxSpare = 4;
    std::vector<LineBatch> spare_;
};

void addMovementLines(SharedSnapshot& snapshot, const DeclarationRequest& request, CheckedLines& lines,
                      Totals& totals, BackgroundThreads& readers) {
    MovementBuild build(snapshot, request, readers);
    LineBatch batch;
    for (std::size_t i = 0; i < build.size(); ++i) {
        while (build.take(i, batch)) {
            for (std::size_t k = 0; k < batch.size(); ++k) {
                lines.add(batch[k]);
            }
        }
        totals += build.totals(i);
    }
}

void addBalanceLines(Database& db, const DeclarationRequest& request, CheckedLines& lines, Totals& totals) {
    Statement stmt(db, "SELECT CDCONTA, DSCONTA, VLSALDO FROM DEMONSTRATIVO "
                       "WHERE CDEMPRESA = ?1 AND CDTIPODEMO = ?2 AND NRANOMES = ?3 ORDER BY CDCONTA");
    const std::string mes = anoMes(request.dataContabil);
    const std::array<const std::string*, 4> tipos{&request.ativo, &request.passivo, &request.dre,
                                                  &request.despesas};
    for (std::size_t i = 0; i < tipos.size(); ++i) {
        if (tipos[i]->empty()) {
            continue;
        }
        stmt.reset();
        stmt.bind(1, request.empresa).bind(2, *tipos[i]).bind(3, mes);
        while (stmt.step()) {
            std::string line(record::Balanco[i]);
            line += Sep;
            line += *tipos[i];
            line += Sep;
            line += mes;
            line += Sep;
            line += stmt.text(0);
            line += Sep;
            appendMoney(line, stmt.integer(2));
            line += Sep;
            line += stmt.text(1);
            lines.add(line);
            ++totals.balanco;
        }
    }
}

std::string totalsLine(const Totals& t, std::size_t linesBefore) {
    std::string line(record::Totais);
    const auto field = [&line](std::int64_t value, bool money) {
        line += Sep;
        if (money) {
            appendMoney(line, value);
        } else {
            appendInteger(line, value);
        }
    };
    field(static_cast<std::int64_t>(linesBefore + 1), false);
    field(t.entradas, false);
    field(t.contabilEntradas, true);
    field(t.impostoEntradas, true);
    field(t.saidas, false);
    field(t.contabilSaidas, true);
    field(t.impostoSaidas, true);
    field(t.balanco, false);
    return line;
}

} // namespace

std::string anoMes(const data::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", date.year, date.month);
    return text;
}

void appendMoney(std::string& out, std::int64_t centavos) {
    if (centavos < 0) {
        out += '-';
    }
    const std::uint64_t magnitude =
        centavos < 0 ? 0 - static_cast<std::uint64_t>(centavos) : static_cast<std::uint64_t>(centavos);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 100).ptr;
    out.append(digits, end);
    out += ',';
    const auto cents = static_cast<char>(magnitude % 100);
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
}

void formatMovementLine(std::string& out, char tipo, std::string_view mes, std::string_view cfop,
                        const MovementValues& values, std::string_view descricao) {
    out.assign(tipo == 'E' ? record::Entrada : record::Saida);
    out += Sep;
    out += mes;
    out += Sep;
    out += cfop;
    for (const std::int64_t value :
         {values.contabil, values.baseCalculo, values.imposto, values.isentas, values.outras}) {
        out += Sep;
        appendMoney(out, value);
    }
    out += Sep;
    out += descricao;
}

bool periodLocked(Database& db, const DeclarationRequest& request) {
    Statement stmt(db, "SELECT COUNT(*) FROM MAPAAPURACAO WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2 "
                       "AND NRANOMES BETWEEN ?3 AND ?4 AND STBLOQUEADO = 'S'");
    stmt.bind(1, request.empresa)
        .bind(2, request.inscricao)
        .bind(3, anoMes(request.dataInicial))
        .bind(4, anoMes(request.dataFinal));
    stmt.step();
    const std::int64_t months = monthIndex(request.dataFinal) - monthIndex(request.dataInicial) + 1;
    return stmt.integer(0) == months;
}

std::size_t snapshotConnections(const DeclarationRequest& request, std::size_t mostWorkers) {
    const auto groups =
        static_cast<std::size_t>(2 * (monthIndex(request.dataFinal) - monthIndex(request.dataInicial) + 1));
    return std::min(groups, std::max<std::size_t>(mostWorkers, 1));
}

void buildDeclaration(SharedSnapshot& snapshot, const DeclarationRequest& request, LineSink& sink,
                      BackgroundThreads& readers) {
    CheckedLines lines(sink);
    Totals totals;
    lines.add(headerLine(request));
    addMovementLines(snapshot, request, lines, totals, readers);
    if (request.balancoPat == "S") {
        addBalanceLines(snapshot.connection(0), request, lines, totals);
    }
    lines.add(totalsLine(totals, lines.count()));
}

} // namespace dimesc::server
