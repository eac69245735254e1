// The custom command: a template of words with placeholders, split like a
// shell would split it but never handed to one.

#include <array>

#include "cli_providers/cli_providers.h"
#include "state/state.h"

namespace cli_providers {

namespace {

// An unclosed quote is no error: the rest of the line, white space included, then belongs to the
// last word.
enum class Quote { None, Double, Single };

// Both members are views, so the strings behind them must outlive the filling. The name includes
// its braces.
struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// Meant for a word of the template before filling; afterwards, text from the prompt itself could
// match.
bool holds_prompt_placeholder(std::string_view word) {
    return word.find("{prompt_file}") != std::string_view::npos || word.find("{prompt}") != std::string_view::npos;
}

// Every placeholder is filled where it stands in the template's word; the
// inserted values are never scanned again, so a prompt that mentions
// "{model}" reaches the tool as written.
std::string fill_placeholders(std::string_view word, std::span<const Placeholder> placeholders) {
    std::string out;
    std::size_t i = 0;
    while (i < word.size()) {
        bool filled = false;
        if (word[i] == '{') {
            // The closing brace is part of each name, so "{prompt}" cannot match the start of
            // "{prompt_file}" and the order of the placeholders does not matter.
            for (const auto& p : placeholders) {
                if (word.substr(i, p.name.size()) == p.name) {
                    out += p.value;
                    i += p.name.size();
                    filled = true;
                    break;
                }
            }
        }
        // A brace that starts no known placeholder is ordinary text: "{other}" comes out
        // unchanged.
        if (!filled) out += word[i++];
    }
    return out;
}

}  // namespace

// Quotes group text but do not end a word, and a word left empty is dropped: tool "a b"'c' ""
// gives the two words tool and a bc. Outside double quotes a backslash is an ordinary character.
std::vector<std::string> split_command_line(std::string_view line) {
    const std::string text = state::trim(line);
    std::vector<std::string> words;
    std::string word;
    Quote quote = Quote::None;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = state::utf8_decode_at(text, i, length);
        if (quote == Quote::None) {
            if (state::is_unicode_white_space(c)) {
                // Runs of white space add no empty words. The clear puts the moved-from string
                // back into a known state before it is filled again.
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else if (c == '"') {
                quote = Quote::Double;
            } else if (c == '\'') {
                quote = Quote::Single;
            } else {
                word.append(text, i, length);
            }
        } else if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                word += text[i + 1];
                i += 2;
                // The escape took two bytes and has already moved the index, so the step at the
                // loop's end must be skipped.
                continue;
            } else {
                word.append(text, i, length);
            }
        } else if (c == '\'') {
            quote = Quote::None;
        } else {
            word.append(text, i, length);
        }
        i += length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The template is split before it is filled, so a prompt with spaces or quotes stays one argument.
// With a blank model, the template tool {model} {prompt} gives the program tool and the prompt as
// its single argument.
common::Result<CustomCliCommand> expand_custom_cli_template(std::string_view command_template,
                                                            const fs::path& prompt_file, std::string_view prompt,
                                                            const fs::path& cwd, std::string_view model) {
    const auto words = split_command_line(command_template);
    if (words.empty()) return common::Error{"Custom CLI command template is empty. Enter a command in AI Settings."};
    const std::string prompt_file_text = state::path_text(prompt_file);
    const std::string cwd_text = state::path_text(cwd);
    const std::string model_text = state::trim(model);
    const std::array<Placeholder, 4> placeholders = {{
        {"{prompt_file}", prompt_file_text},
        {"{prompt}", prompt},
        {"{cwd}", cwd_text},
        {"{model}", model_text},
    }};

    CustomCliCommand command;
    std::vector<std::string> kept;
    for (const auto& word : words) {
        // Set from the template alone, so it holds even when the prompt is empty and its word is
        // dropped below.
        if (holds_prompt_placeholder(word)) command.uses_prompt_placeholder = true;
        auto filled = fill_placeholders(word, placeholders);
        if (!filled.empty()) kept.push_back(std::move(filled));
    }
    // Reached when each word fills to nothing, as with the template "{model}" and a blank model.
    if (kept.empty()) return common::Error{"Custom CLI command template produced no executable name."};
    command.program = std::move(kept.front());
    command.args.assign(std::make_move_iterator(kept.begin() + 1), std::make_move_iterator(kept.end()));
    return command;
}

}  // namespace cli_providers
