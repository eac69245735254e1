// A tiny stand-in for the few DOM calls the page's start-up code makes, so
// its rules can be checked under node without a browser.

export class FakeElement {
  constructor(tag, doc) {
    this.tagName = tag.toUpperCase();
    this.ownerDocument = doc;
    this.children = [];
    this.style = { cssText: '' };
    this.className = '';
    this.classList = {
      add: (c) => { if (!this.classes().includes(c)) this.className = [...this.classes(), c].join(' '); },
      remove: (c) => { this.className = this.classes().filter((k) => k !== c).join(' '); },
      contains: (c) => this.classes().includes(c),
      toggle: (c, on) => {
        const want = on === undefined ? !this.classList.contains(c) : !!on;
        if (want) this.classList.add(c);
        else this.classList.remove(c);
        return want;
      },
    };
    this.listeners = {};
    this._text = '';
    this.id = '';
  }
  classes() {
    return this.className.split(/\s+/).filter(Boolean);
  }
  get textContent() {
    return this._text + this.children.map((c) => c.textContent).join('');
  }
  set textContent(value) {
    this._text = String(value);
    this.children = [];
  }
  appendChild(child) {
    this.children.push(child);
    if (child.id) this.ownerDocument.byId.set(child.id, child);
    return child;
  }
  append(...kids) {
    for (const k of kids) this.appendChild(k);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  click() {
    for (const fn of this.listeners.click || []) fn({ type: 'click', stopPropagation() {} });
  }
  /** Every descendant, depth first. */
  all() {
    return this.children.flatMap((c) => [c, ...c.all()]);
  }
}

export class FakeDocument {
  constructor(ids = []) {
    this.byId = new Map();
    this.body = new FakeElement('body', this);
    this.body.innerHTML = '';
    for (const id of ids) {
      const el = new FakeElement('div', this);
      el.id = id;
      this.byId.set(id, el);
    }
  }
  getElementById(id) {
    return this.byId.get(id) || null;
  }
  createElement(tag) {
    return new FakeElement(tag, this);
  }
}

/** A global object with recorded listeners and manually fired timers. */
export function fakeGlobal(extra = {}) {
  const g = {
    listeners: {},
    timers: [],
    reloads: 0,
    location: { reload() { g.reloads++; } },
    addEventListener(type, fn) { (g.listeners[type] ||= []).push(fn); },
    fire(type, event) { for (const fn of g.listeners[type] || []) fn(event); },
    setTimeout(fn, ms) { g.timers.push({ fn, ms }); return g.timers.length; },
    runTimers() { const t = g.timers; g.timers = []; for (const { fn } of t) fn(); },
    ...extra,
  };
  return g;
}

/** A host whose core.invoke answers from a table and records each call. */
export function fakeHost(answers = {}) {
  const calls = [];
  return {
    calls,
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        const a = answers[cmd];
        if (a === undefined) return Promise.reject(`unknown command ${cmd}`);
        return typeof a === 'function' ? Promise.resolve().then(() => a(args)) : Promise.resolve(a);
      },
    },
  };
}
