/**
 * The fixed completion tables: environment names and LaTeX commands with
 * their snippet templates. Templates are in the completion library's
 * syntax: "#{name}" is a field holding name, "#{}" an empty one, "#{1}" a
 * numbered empty field; Tab moves from field to field.
 */

/** Environment names offered after `\begin{` and `\end{`. */
export const LATEX_ENVIRONMENTS = Object.freeze([
  'theorem', 'lemma', 'proposition', 'corollary', 'definition', 'remark', 'example', 'proof', 'claim', 'fact',
  'conjecture', 'assumption', 'notation', 'observation', 'abstract', 'equation', 'equation*', 'align', 'align*',
  'gather', 'gather*', 'multline', 'multline*', 'flalign*', 'split', 'subequations', 'cases', 'dcases', 'itemize',
  'enumerate', 'description', 'figure', 'figure*', 'subfigure', 'table', 'table*', 'tabular', 'array', 'center',
  'minipage', 'pmatrix', 'bmatrix', 'Bmatrix', 'vmatrix', 'Vmatrix', 'smallmatrix', 'tikzpicture', 'algorithm',
  'algorithmic', 'lstlisting', 'verbatim', 'quote', 'frame',
]);

// Commands whose template is the command and one empty braced field.
const ONE_ARGUMENT = new Set([
  '\\sqrt', '\\bra', '\\ket', '\\norm', '\\abs', '\\boxed', '\\xrightarrow', '\\xleftarrow', '\\text', '\\textbf',
  '\\textit', '\\texttt', '\\textsc', '\\emph', '\\mathsf', '\\mathbf', '\\boldsymbol', '\\mathrm', '\\operatorname',
  '\\hat', '\\widehat', '\\tilde', '\\widetilde', '\\bar', '\\overline', '\\underline', '\\vec', '\\dot', '\\ddot',
  '\\label', '\\ref', '\\eqref', '\\cref', '\\Cref', '\\autoref', '\\pageref', '\\cite', '\\citet', '\\citep',
  '\\footnote', '\\url', '\\caption',
]);

// The other templates, as the user sees them inserted.
const TEMPLATES = {
  '\\frac': '\\frac{#{1}}{#{2}}',
  '\\dfrac': '\\dfrac{#{1}}{#{2}}',
  '\\tfrac': '\\tfrac{#{1}}{#{2}}',
  '\\binom': '\\binom{#{n}}{#{k}}',
  '\\sum': '\\sum_{#{i=1}}^{#{n}}',
  '\\prod': '\\prod_{#{i=1}}^{#{n}}',
  '\\int': '\\int_{#{a}}^{#{b}}',
  '\\lim': '\\lim_{#{x \\to \\infty}}',
  '\\sup': '\\sup_{#{}}',
  '\\inf': '\\inf_{#{}}',
  '\\max': '\\max_{#{}}',
  '\\min': '\\min_{#{}}',
  '\\pmod': '\\pmod{#{m}}',
  '\\left(': '\\left( #{}\\right)',
  '\\left[': '\\left[ #{}\\right]',
  '\\left\\{': '\\left\\{ #{}\\right\\}',
  '\\left|': '\\left| #{}\\right|',
  '\\braket': '\\braket{#{a}|#{b}}',
  '\\ketbra': '\\ketbra{#{a}}{#{b}}',
  '\\substack': '\\substack{#{a} \\\\ #{b}}',
  '\\underbrace': '\\underbrace{#{expr}}_{#{note}}',
  '\\overbrace': '\\overbrace{#{expr}}^{#{note}}',
  '\\overset': '\\overset{#{top}}{#{base}}',
  '\\underset': '\\underset{#{bot}}{#{base}}',
  '\\mathbb': '\\mathbb{#{R}}',
  '\\mathcal': '\\mathcal{#{H}}',
  '\\mathfrak': '\\mathfrak{#{g}}',
  '\\begin': '\\begin{#{env}}\n\t#{}\n\\end{#{env}}',
  '\\end': '\\end{#{env}}',
  '\\section': '\\section{#{Title}}',
  '\\section*': '\\section*{#{Title}}',
  '\\subsection': '\\subsection{#{Title}}',
  '\\subsubsection': '\\subsubsection{#{Title}}',
  '\\paragraph': '\\paragraph{#{Title}}',
  '\\href': '\\href{#{url}}{#{text}}',
  '\\input': '\\input{#{file}}',
  '\\include': '\\include{#{file}}',
  '\\includegraphics': '\\includegraphics[width=#{0.8}\\textwidth]{#{path}}',
  '\\usepackage': '\\usepackage{#{pkg}}',
  '\\newcommand': '\\newcommand{\\#{cmd}}[#{1}]{#{body}}',
  '\\renewcommand': '\\renewcommand{\\#{cmd}}[#{1}]{#{body}}',
  '\\DeclareMathOperator': '\\DeclareMathOperator{\\#{op}}{#{name}}',
  '\\newtheorem': '\\newtheorem{#{env}}{#{Title}}',
};

const GREEK = [
  'alpha', 'beta', 'gamma', 'delta', 'epsilon', 'varepsilon', 'zeta', 'eta', 'theta', 'vartheta', 'iota', 'kappa',
  'lambda', 'mu', 'nu', 'xi', 'pi', 'rho', 'sigma', 'tau', 'upsilon', 'phi', 'varphi', 'chi', 'psi', 'omega', 'Gamma',
  'Delta', 'Theta', 'Lambda', 'Xi', 'Pi', 'Sigma', 'Upsilon', 'Phi', 'Psi', 'Omega',
];

// [label, detail] in table order.
const ROWS = [
  ['\\frac', 'fraction'], ['\\dfrac', 'display fraction'], ['\\tfrac', 'text fraction'], ['\\binom', 'binomial'],
  ['\\sqrt', 'square root'], ['\\sum', 'summation'], ['\\prod', 'product'], ['\\int', 'integral'],
  ['\\iint', 'double integral'], ['\\oint', 'contour integral'], ['\\lim', 'limit'], ['\\sup', 'supremum'],
  ['\\inf', 'infimum'], ['\\max', 'maximum'], ['\\min', 'minimum'],
  ['\\arg', 'operator'], ['\\gcd', 'operator'], ['\\det', 'operator'], ['\\dim', 'operator'], ['\\ker', 'operator'], ['\\rank', 'operator'],
  ['\\tr', 'trace'], ['\\Tr', 'trace'], ['\\poly', 'polynomial'], ['\\supp', 'support'], ['\\Pr', 'probability'],
  ['\\log', 'logarithm'], ['\\exp', 'exponential'], ['\\sin', 'sine'], ['\\cos', 'cosine'], ['\\bmod', 'binary mod'],
  ['\\pmod', 'parenthesized mod'], ['\\left(', 'scaled parens'], ['\\left[', 'scaled brackets'],
  ['\\left\\{', 'scaled braces'], ['\\left|', 'scaled bars'], ['\\bra', 'bra vector'], ['\\ket', 'ket vector'],
  ['\\braket', 'inner product'], ['\\ketbra', 'outer product'], ['\\norm', 'norm'], ['\\abs', 'absolute value'],
  ['\\langle', 'left angle'], ['\\rangle', 'right angle'], ['\\substack', 'stacked index'], ['\\underbrace', 'underbrace'],
  ['\\overbrace', 'overbrace'], ['\\boxed', 'boxed math'], ['\\overset', 'overset'], ['\\underset', 'underset'],
  ['\\xrightarrow', 'labeled arrow'], ['\\xleftarrow', 'labeled arrow'], ['\\text', 'text in math'],
  ['\\textbf', 'bold text'], ['\\textit', 'italic text'], ['\\texttt', 'monospace'], ['\\textsc', 'small caps'],
  ['\\emph', 'emphasis'], ['\\mathbb', 'blackboard bold'], ['\\mathcal', 'calligraphic'], ['\\mathfrak', 'fraktur'],
  ['\\mathsf', 'sans serif math'], ['\\mathbf', 'bold math'], ['\\boldsymbol', 'bold symbol'], ['\\mathrm', 'roman math'],
  ['\\operatorname', 'operator name'], ['\\hat', 'hat'], ['\\widehat', 'wide hat'], ['\\tilde', 'tilde'],
  ['\\widetilde', 'wide tilde'], ['\\bar', 'bar'], ['\\overline', 'overline'], ['\\underline', 'underline'],
  ['\\vec', 'vector'], ['\\dot', 'dot'], ['\\ddot', 'double dot'], ['\\begin', 'environment'],
  ['\\end', 'close environment'], ['\\section', 'section'], ['\\section*', 'unnumbered section'],
  ['\\subsection', 'subsection'], ['\\subsubsection', 'subsubsection'], ['\\paragraph', 'paragraph'],
  ['\\appendix', 'appendix'], ['\\label', 'label'], ['\\ref', 'reference'], ['\\eqref', 'equation ref'],
  ['\\cref', 'cleveref'], ['\\Cref', 'Cleveref'], ['\\autoref', 'autoref'], ['\\pageref', 'page ref'],
  ['\\cite', 'citation'], ['\\citet', 'text citation'], ['\\citep', 'paren citation'], ['\\footnote', 'footnote'],
  ['\\href', 'hyperlink'], ['\\url', 'URL'], ['\\caption', 'caption'], ['\\centering', 'centering'],
  ['\\item', 'list item'], ['\\noindent', 'no indent'], ['\\newpage', 'new page'], ['\\clearpage', 'clear page'],
  ['\\tableofcontents', 'table of contents'], ['\\input', 'include source'], ['\\include', 'include chapter'],
  ['\\includegraphics', 'image'], ['\\usepackage', 'package'], ['\\newcommand', 'new macro'],
  ['\\renewcommand', 'renew macro'], ['\\DeclareMathOperator', 'math operator'], ['\\newtheorem', 'new theorem'],
  ...GREEK.map((g) => ['\\' + g, 'Greek']),
  ['\\otimes', 'tensor product'], ['\\bigoplus', 'direct sum'], ['\\oplus', 'oplus'], ['\\bigotimes', 'big tensor'],
  ['\\cup', 'union'], ['\\cap', 'intersection'], ['\\bigcup', 'big union'], ['\\bigcap', 'big intersection'],
  ['\\subset', 'subset'], ['\\subseteq', 'subseteq'], ['\\supset', 'supset'], ['\\supseteq', 'supseteq'],
  ['\\in', 'element of'], ['\\notin', 'not in'], ['\\emptyset', 'empty set'], ['\\varnothing', 'empty set'],
  ['\\forall', 'for all'], ['\\exists', 'exists'], ['\\le', 'less or equal'], ['\\ge', 'greater or equal'],
  ['\\ll', 'much less'], ['\\gg', 'much greater'], ['\\neq', 'not equal'], ['\\approx', 'approx'],
  ['\\equiv', 'equivalent'], ['\\cong', 'congruent'], ['\\sim', 'similar'], ['\\propto', 'proportional'],
  ['\\cdot', 'dot'], ['\\cdots', 'center dots'], ['\\ldots', 'lower dots'], ['\\vdots', 'vertical dots'],
  ['\\ddots', 'diagonal dots'], ['\\times', 'times'], ['\\pm', 'plus-minus'], ['\\mp', 'minus-plus'],
  ['\\infty', 'infinity'], ['\\partial', 'partial'], ['\\nabla', 'nabla'], ['\\dagger', 'dagger'], ['\\to', 'arrow'],
  ['\\rightarrow', 'arrow'], ['\\leftarrow', 'left arrow'], ['\\leftrightarrow', 'bi-arrow'], ['\\mapsto', 'maps to'],
  ['\\implies', 'implies'], ['\\iff', 'if and only if'], ['\\Rightarrow', 'double arrow'],
];

function templateOf(label) {
  if (ONE_ARGUMENT.has(label)) return label + '{#{}}';
  return TEMPLATES[label] || null;
}

/** 197 rows {label, template (or null), detail}, in table order. */
export const LATEX_SNIPPETS = Object.freeze(ROWS.map(([label, detail]) => Object.freeze({ label, template: templateOf(label), detail })));

/**
 * A template in the form the completion library parses: it reads "\{" and
 * "\}" as escaped braces, so a backslash before a brace is doubled to keep
 * TeX's own `\{` and `\}`.
 * @param {string} template
 * @returns {string}
 */
export function librarySnippetText(template) {
  return String(template).replace(/\\([{}])/g, '\\\\$1');
}
