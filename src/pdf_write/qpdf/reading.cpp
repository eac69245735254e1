// The pages of a large document are read in parts side by side: one
// thread in the reading's own qpdf document, up to seven helpers each in a
// qpdf document of its own over the same bytes (qpdf allows separate
// documents on separate threads, never one document on two), each turning
// its pages into plain facts. Helpers are taken only for a file whose
// objects stand on their own (a classic cross-reference table) and as far
// as the process has cores to run them on: in a file packed into object
// streams, as pdflatex writes them, each helper's document would unpack
// and parse nearly every stream again. Once the call's highlights are known, every
// part is planned from those facts by whichever thread gets to it after
// the parts before it are read. The helpers are threads kept between
// writes (kept_threads.h), never queued behind another write's, and each
// frees its own document; the reading waits for them before it goes, so
// none is still at work when the program ends. Only a page tree that qpdf
// would take as it stands is read that way (page_tree.h); any other, and
// any warning in any of the documents, sends the write back to qpdf's own
// reading of the pages.
//
// The read-ahead: for a large write_pdf_native request the MCP loop asks
// for the file to be read on a kept thread while the request line is still
// parsed (MarksPreparation below), its pages too, in one part where the
// file takes no helpers. The call uses that reading only where
// the file, read again under the files lock, holds the very same bytes; a
// reading no call takes is freed on the loop's thread after the answer.

#include "pdf_write/qpdf/reading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <latch>
#include <mutex>
#include <thread>

#include <sched.h>

#include "pdf_write/qpdf/kept_threads.h"
#include "pdf_write/qpdf/object_text.h"
#include "pdf_write/qpdf/page_tree.h"
#include "pdf_write/qpdf/update.h"

namespace pdf_write {

namespace {

// Pages a part of the tree should hold at least before it gets a thread,
// and the most threads one call takes.
constexpr long long kPagesPerPart = 64;
constexpr unsigned kMaxParts = 8;

}  // namespace

// The bytes a reading started ahead of its call holds. Their room is kept
// for the next such reading once they go, up to a bound: new memory is
// mapped in page by page, which for a large file cost more than reading it.
class SourceBytes {
public:
    SourceBytes() {
        std::lock_guard lock(spare_mutex());
        bytes = std::move(spare());
    }
    ~SourceBytes() {
        if (bytes.capacity() > kKeptRoom) return;
        std::lock_guard lock(spare_mutex());
        if (bytes.capacity() > spare().capacity()) spare() = std::move(bytes);
    }
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;

    std::string bytes;

private:
    static constexpr std::size_t kKeptRoom = 32 << 20;

    // Never destroyed, like the kept threads that may use them.
    static std::mutex& spare_mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::string& spare() {
        static auto* kept = new std::string;
        return *kept;
    }
};

common::Status open_into(Reading& r, std::string_view pdf) {
    try {
        r.doc->setSuppressWarnings(true);
        r.doc->processMemoryFile("PDF", pdf.data(), pdf.size());
        auto type = r.doc->getTrailer().getKey("/Type");
        r.xref_stream = type.isName() && type.getName() == "/XRef";
        r.prev = last_startxref(pdf);
        r.takes_update = r.prev && !r.doc->isEncrypted() && !r.doc->anyWarnings();
        r.listed = listed_in(*r.doc);
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    return {};
}

// Errors: "Could not read PDF: {}".
common::Result<std::unique_ptr<Reading>> open(std::string_view pdf) {
    auto r = std::make_unique<Reading>();
    TRY_STATUS(open_into(*r, pdf));
    return r;
}

// Errors: "Could not read PDF: {}", "PDF has no pages.".
common::Status read_pages(Reading& r) {
    try {
        r.pages = r.doc->getAllPages();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    if (r.pages.empty()) return common::Error{"PDF has no pages."};
    return {};
}

namespace {

// The cores this process may run on: a process held to one core by its
// affinity mask gains nothing from helpers that take turns on it.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// How many parts to read the pages in: `asked` where given, else one for
// each kPagesPerPart pages the file may hold, as far as the process has
// cores. The number of objects stands for the pages: reading the tree's own
// count would read its root, which for a flat tree is the largest object of
// the file, before any helper starts. A file whose objects are packed into
// object streams is read in one part: a helper's document would unpack and
// parse every stream that holds one of its pages, which is most of them,
// so each helper would redo nearly the whole reading.
unsigned part_count(const Reading& r, unsigned asked) {
    if (asked) return std::min(asked, kMaxParts);
    if (r.listed.packed) return 1;
    const auto objects = static_cast<long long>(r.listed.objects);
    const auto by_pages = std::max(1ll, objects / (2 * kPagesPerPart));
    return static_cast<unsigned>(std::min<long long>(by_pages, std::min(usable_cores(), kMaxParts)));
}

}  // namespace

// The pages read in parts, side by side: the caller's thread in the
// reading's document, each helper on a kept thread in a document of its own
// over the same bytes (a qpdf document must not be shared between threads,
// separate documents may). Each takes the next part of the tree as it gets
// to it, and reads what the plans need of its pages. Once the marks are
// known (`publish`), each part is planned by whoever gets to it first after
// the parts before it are read, which numbers its pages. Where the tree is
// not plain, a part fails or a document warns, nothing: the caller then
// reads the pages as qpdf does, and meets what made this stop.
class Crew {
public:
    Crew(std::string_view pdf, unsigned size)
        : m_pdf(pdf), m_size(size), m_failed(size), m_taken(size), m_read(static_cast<std::ptrdiff_t>(size) - 1) {}

    // Waits for the helpers to end, their documents freed.
    ~Crew() {
        abandon();
        std::unique_lock lock(m_end_mutex);
        m_ended.wait(lock, [this] { return m_running == 0; });
    }

    // Lets helpers that opened for parts that will not be cut go.
    void abandon() {
        if (!m_started || m_was_cut) return;
        m_was_cut = true;
        m_abort = true;
        m_cut.count_down();
    }

    // Starts the helpers, each opening a document of its own; `read` then
    // gives them their parts.
    void start() {
        m_started = true;
        // Where a helper cannot start, its share is taken here, and the
        // pages are read as qpdf does.
        {
            std::lock_guard lock(m_end_mutex);
            m_running = m_size - 1;
        }
        std::size_t started = 0;
        try {
            std::vector<std::function<void()>> helpers;
            for (unsigned k = 1; k < m_size; ++k) helpers.emplace_back([this, k] { helper(k); });
            started = run_on_kept_threads(std::move(helpers));
        } catch (const std::exception&) {
        }
        const auto missing = static_cast<std::ptrdiff_t>(m_size - 1 - started);
        for (auto k = started + 1; k < m_size; ++k) ended();
        if (missing) {
            m_abort = true;
            m_read.count_down(missing);
        }
    }

    // Reads the parts: the caller's share in the reading's document, the
    // rest on the helpers.
    void read(Reading& r) {
        if (!m_started) start();
        try {
            if (auto cut = cut_page_tree(*r.doc, 4 * m_size)) {
                m_starts = std::move(cut->starts);
                m_cut_nodes = std::move(cut->nodes);
                m_parts.resize(m_starts.size());
                m_facts.resize(m_starts.size());
                m_plans.resize(m_starts.size());
                m_part_read.resize(m_starts.size());
                m_firsts.resize(m_starts.size());
            } else {
                m_abort = true;
            }
        } catch (const std::exception&) {
            m_abort = true;
        }
        m_was_cut = true;
        m_cut.count_down();
        read_parts(0, *r.doc, true);
        plan_ready();
    }

    // The call's marks: from now on the parts read are planned as they
    // are numbered, by whoever is free (`plan_ready`). Until `withdraw`,
    // `groups` must stay.
    void publish(const PageGroups& groups) {
        std::lock_guard lock(m_plan_mutex);
        // Plans made for other marks cannot be told from these: none stand.
        if (m_groups && m_groups != &groups) m_abort = true;
        m_groups = &groups;
    }

    // The marks taken back from a crew whose reading goes unused (or is
    // done), once no one plans with them any more; no plan stands after.
    void withdraw() {
        std::unique_lock lock(m_plan_mutex);
        m_groups = nullptr;
        m_abort = true;
        m_planned.wait(lock, [this] { return m_planners == 0; });
    }

    // Plans the numbered parts no one has taken yet, once the marks are
    // known, a few pages at a time.
    void plan_ready() {
        SharedReals reals;
        for (;;) {
            std::size_t from, to;
            const PageGroups* groups;
            {
                std::lock_guard lock(m_plan_mutex);
                groups = m_groups;
                if (!groups || m_abort || m_plan_next >= m_numbered) return;
                from = to = m_plan_next;
                for (std::size_t pages = 0; to < m_numbered && pages < kPagesPerPlan; ++to) pages += m_facts[to].size();
                m_plan_next = to;
                ++m_planners;
            }
            try {
                for (auto i = from; i < to; ++i) {
                    auto& facts = m_facts[i];
                    m_plans[i].reserve(facts.size());
                    for (std::size_t j = 0; j < facts.size(); ++j)
                        m_plans[i].push_back(plan_page(facts[j], groups->of(m_firsts[i] + j + 1), reals));
                }
            } catch (const std::exception&) {
                m_abort = true;
            }
            std::lock_guard lock(m_plan_mutex);
            --m_planners;
            m_planned.notify_all();
        }
    }

    // The plans of the pages read, for `groups`; none where the parts do
    // not make one plain tree, a part failed or a document warned. On the
    // thread that called `read` or any other after it.
    std::optional<std::vector<PagePlan>> plan(Reading& r, const PageGroups& groups) {
        publish(groups);
        plan_ready();
        m_read.wait();
        plan_ready();
        if (m_abort || r.doc->anyWarnings() || std::any_of(m_failed.begin(), m_failed.end(), [](char f) { return f; }))
            return std::nullopt;
        try {
            if (m_plan_next != m_starts.size()) return std::nullopt;
            std::vector<QPDFObjGen> nodes = std::move(m_cut_nodes);
            std::size_t total = 0;
            // Each helper has let its pages' handles go with its document.
            for (std::size_t i = 0; i < m_parts.size(); ++i) {
                total += m_facts[i].size();
                nodes.insert(nodes.end(), m_parts[i].nodes.begin(), m_parts[i].nodes.end());
            }
            // No pages at all is for getAllPages to report.
            if (total == 0 || !nodes_unique(std::move(nodes))) return std::nullopt;
            std::vector<PagePlan> plans;
            plans.reserve(total);
            for (auto& part : m_plans) std::move(part.begin(), part.end(), std::back_inserter(plans));
            std::vector<Handle> pages;
            pages.reserve(plans.size());
            for (const auto& plan : plans) pages.push_back(r.doc->getObjectByObjGen(plan.id));
            r.pages = std::move(pages);
            return plans;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    void helper(unsigned k) {
        {
            QPDF doc;
            bool ok = true;
            try {
                doc.setSuppressWarnings(true);
                doc.processMemoryFile("PDF", m_pdf.data(), m_pdf.size());
            } catch (const std::exception&) {
                ok = false;
            }
            m_cut.wait();
            read_parts(k, doc, ok);
            plan_ready();
            // The handles go before the document, which goes while the
            // caller puts the plans together.
            for (const auto i : m_taken[k]) m_parts[i].pages.clear();
            m_read.count_down();
        }
        ended();
    }

    void ended() {
        std::lock_guard lock(m_end_mutex);
        --m_running;
        m_ended.notify_all();
    }

    void read_parts(unsigned k, QPDF& doc, bool ok) {
        try {
            ObjectText object_text;
            while (ok && !m_abort) {
                const auto i = m_next.fetch_add(1);
                if (i >= m_starts.size()) break;
                m_taken[k].push_back(i);
                ok = read_tree_part(doc, m_starts[i], m_parts[i]);
                if (!ok) break;
                m_facts[i].reserve(m_parts[i].pages.size());
                for (auto& page : m_parts[i].pages) m_facts[i].push_back(page_facts(page, true, object_text));
                part_read(i);
            }
            ok = ok && !doc.anyWarnings();
        } catch (const std::exception&) {
            ok = false;
        }
        m_failed[k] = !ok;
        if (!ok) m_abort = true;
    }

    // Numbers the pages of the parts read in a row from the first.
    void part_read(std::size_t i) {
        std::lock_guard lock(m_plan_mutex);
        m_part_read[i] = 1;
        for (; m_numbered < m_starts.size() && m_part_read[m_numbered]; ++m_numbered) {
            m_firsts[m_numbered] = m_pages_numbered;
            m_pages_numbered += m_facts[m_numbered].size();
        }
    }

    // The pages one claim plans at least, where that many are numbered:
    // claims of one page each would meet at the lock more than they plan.
    static constexpr std::size_t kPagesPerPlan = 16;

    std::string_view m_pdf;
    const unsigned m_size;
    bool m_started = false;
    bool m_was_cut = false;
    std::vector<TreeStart> m_starts;
    std::vector<QPDFObjGen> m_cut_nodes;
    std::atomic<std::size_t> m_next{0};
    // By start: its pages, in the document of the one that took it, and
    // what the plans need of them.
    std::vector<TreePart> m_parts;
    std::vector<std::vector<PageFacts>> m_facts;
    // By start, and under m_plan_mutex: whether it is read, the number of
    // its first page less one once the parts before it are read too, and
    // its plans. The marks, the parts numbered, the next part to plan, and
    // how many are being planned.
    std::mutex m_plan_mutex;
    std::condition_variable m_planned;
    std::vector<char> m_part_read;
    std::vector<std::size_t> m_firsts;
    std::vector<std::vector<PagePlan>> m_plans;
    const PageGroups* m_groups = nullptr;
    std::size_t m_numbered = 0;
    std::size_t m_pages_numbered = 0;
    std::size_t m_plan_next = 0;
    unsigned m_planners = 0;
    // By member of the crew: whether it failed, and the starts it took.
    std::vector<char> m_failed;
    std::vector<std::vector<std::size_t>> m_taken;
    std::atomic<bool> m_abort{false};
    std::latch m_cut{1};
    // Counts down as each helper is done reading and planning.
    std::latch m_read;
    std::mutex m_end_mutex;
    std::condition_variable m_ended;
    unsigned m_running = 0;
};

common::Result<std::vector<PagePlan>> plan_update(std::string_view pdf, Reading& r, const PageGroups& groups,
                                                  unsigned parts) {
    if (!r.crew)
        if (const auto size = part_count(r, parts); size > 1) {
            r.crew = std::make_shared<Crew>(pdf, size);
            r.crew->publish(groups);
            r.crew->read(r);
        }
    if (r.crew) {
        if (auto plans = r.crew->plan(r, groups)) return std::move(*plans);
        r.crew.reset();
        // qpdf's own reading starts afresh, so that what it meets, and how
        // it words it, does not depend on how far the parts got.
        r.doc = std::make_unique<QPDF>();
        TRY_STATUS(open_into(r, pdf));
    }
    TRY_STATUS(read_pages(r));
    try {
        return plan_pages(r.pages, groups);
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
}

// A reading started on a kept thread before the call's marks are known:
// the source opened, checked for an update, and a large document's pages
// read in parts, its helpers then waiting for the marks. It goes to a call
// only for the very bytes that call reads, so what the call writes is the
// same with it or without.
struct MarksPreparation {
    // What it started ends first: qpdf's documents go on the thread that
    // frees this, and no one plans with its marks once it goes.
    ~MarksPreparation() {
        wait();
        if (m_crew) m_crew->withdraw();
    }

    // The call's highlights, known before the call has read its file: the
    // crew plans what it has read with them meanwhile.
    void publish(const json& highlights) {
        auto groups = std::make_unique<PageGroups>(highlights);
        std::shared_ptr<Crew> crew;
        {
            std::lock_guard lock(m_mutex);
            if (m_groups) return;
            m_groups = std::move(groups);
            m_highlights = &highlights;
            crew = m_crew;
        }
        if (crew) crew->publish(*m_groups);
    }

    // The highlights' groups, where these are the highlights published.
    const PageGroups* groups_for(const json& highlights) {
        std::lock_guard lock(m_mutex);
        return m_highlights == &highlights ? m_groups.get() : nullptr;
    }

    void run(const std::function<bool(std::string&)>& read_source, unsigned parts) noexcept {
        // Kept here whatever becomes of it, so that its bytes stay while a
        // call compares them, and its documents go where this goes.
        std::unique_ptr<Reading> r;
        bool usable = false;
        try {
            r = std::make_unique<Reading>();
            r->source = std::make_shared<SourceBytes>();
            auto& source = r->source->bytes;
            const bool read = read_source(source) && !source.empty();
            {
                // The bytes stay as they are from here on: a call can tell
                // whether they are its own while the rest is read.
                std::lock_guard lock(m_mutex);
                if (read) m_bytes = source;
                m_source = r->source;
                m_read = true;
                m_finished.notify_all();
            }
            if (read && open_into(*r, source).ok()) {
                usable = true;
                // The pages are read here ahead of the marks even in one
                // part, the helpers that a large document takes starting
                // once the file has said how large it is.
                if (r->takes_update) {
                    auto crew = std::make_shared<Crew>(source, part_count(*r, parts));
                    crew->start();
                    const PageGroups* groups;
                    {
                        std::lock_guard lock(m_mutex);
                        m_crew = crew;
                        groups = m_groups.get();
                    }
                    if (groups) crew->publish(*groups);
                    r->crew = crew;
                    r->crew->read(*r);
                }
            }
        } catch (const std::exception&) {
            usable = false;
        }
        std::lock_guard lock(m_mutex);
        m_reading = std::move(r);
        m_usable = usable;
        m_done = true;
        m_finished.notify_all();
    }

    // For a reading that could not start.
    void finished() {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_finished.notify_all();
    }

    // The bytes read, once read (none where they could not be), for as
    // long as this stays.
    std::string_view bytes() {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_read || m_done; });
        return m_bytes;
    }

    // The reading, where it read exactly `pdf`. Its crew plans for
    // `groups` meanwhile, and may go on with them until the reading goes.
    std::unique_ptr<Reading> take(std::string_view pdf, const PageGroups& groups) {
        const auto read = bytes();
        // A caller that holds these very bytes has checked them already.
        const bool same = read.data() && ((read.data() == pdf.data() && read.size() == pdf.size()) || read == pdf);
        if (!same) {
            wait();
            return nullptr;
        }
        std::shared_ptr<Crew> crew;
        {
            std::lock_guard lock(m_mutex);
            crew = m_crew;
        }
        if (crew) {
            // What is read is planned here while the rest is read.
            crew->publish(groups);
            crew->plan_ready();
        }
        wait();
        const bool with_crew = m_usable && crew && m_reading->crew == crew;
        if (crew && !with_crew) crew->withdraw();
        if (!m_usable) return nullptr;
        return std::move(m_reading);
    }

private:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done; });
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_read = false;
    bool m_done = false;
    bool m_usable = false;
    // The highlights published and their groups; they go last.
    const json* m_highlights = nullptr;
    std::unique_ptr<PageGroups> m_groups;
    // The bytes read, once read, kept here as long as this stays.
    std::shared_ptr<SourceBytes> m_source;
    std::string_view m_bytes;
    std::unique_ptr<Reading> m_reading;
    // The crew started for it, used or not; it goes before the reading
    // whose bytes its helpers read.
    std::shared_ptr<Crew> m_crew;
};

std::shared_ptr<MarksPreparation> prepare_reading(std::function<bool(std::string&)> read_source, unsigned parts) {
    std::shared_ptr<MarksPreparation> prepared;
    try {
        prepared = std::make_shared<MarksPreparation>();
        std::vector<std::function<void()>> task;
        task.emplace_back([p = prepared.get(), read = std::move(read_source), parts] { p->run(read, parts); });
        if (run_on_kept_threads(std::move(task)) == 1) return prepared;
    } catch (const std::exception&) {
    }
    if (prepared) prepared->finished();
    return nullptr;
}

void publish_highlights(MarksPreparation* prepared, const json& highlights) {
    try {
        prepared->publish(highlights);
    } catch (const std::exception&) {
        // The call groups them itself.
    }
}

std::string_view prepared_bytes(MarksPreparation* prepared) { return prepared->bytes(); }

const PageGroups* prepared_groups(MarksPreparation* prepared, const json& highlights) {
    return prepared->groups_for(highlights);
}

std::unique_ptr<Reading> take_reading(MarksPreparation* prepared, std::string_view pdf, const PageGroups& groups) {
    return prepared->take(pdf, groups);
}

}  // namespace pdf_write
