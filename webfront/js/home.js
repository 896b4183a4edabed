// The hub's page: categories and tiles, recent and favourite tools, the
// title bar, the signed-in user, download progress, updates, templates and
// feedback. Bridge functions are the hub's (they return Promises); the
// page functions the hub calls are the window.<name> assignments below.
'use strict';

(function () {
  const CAT = window.TOVU_CATALOGUE;
  const modulesById = new Map(CAT.modules.map(([id, label, category, available]) =>
    [id, { id, label, category, available }]));
  const categoryByKey = new Map(CAT.categories.map((c) => [c.key, c]));

  // Two names go both ways: the hub binds "chfavorite" and "chrecently" as
  // bridge functions and calls the page's functions of the same names.
  // Keep the bridge's before the page's replace them.
  const hubChFavorite = window.chfavorite;
  const hubChRecently = window.chrecently;

  const state = {
    categories: CAT.categories.map((c) => c.key),
    favourites: new Set(),
    recent: [],
    progress: new Map(),  // module id -> percent (below 101)
    view: 'home',
    user: '',
    maximised: false,
    updates: [],
    selected: '',  // module id chosen by a second start
    templatesListed: false,  // a template list arrived
  };

  const $ = (id) => document.getElementById(id);

  async function hub(name, ...args) {
    const fn = name === 'chfavorite' ? hubChFavorite
      : name === 'chrecently' ? hubChRecently : window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return await fn(...args);
    } catch (e) {
      return undefined;
    }
  }

  function ids(list) {
    return Array.isArray(list) ? list.map((o) => o && o.moudle_id).filter(Boolean) : [];
  }

  // ---- tiles --------------------------------------------------------------

  function tile(id) {
    const m = modulesById.get(id);
    if (!m) return null;
    const cat = categoryByKey.get(m.category);
    const el = document.createElement('div');
    el.className = 'tile' + (m.available ? '' : ' unavailable');
    el.dataset.id = id;

    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'tile-open';
    open.disabled = !m.available;
    const icon = document.createElement('span');
    icon.className = 'tile-icon';
    icon.style.background = cat ? cat.color : '#888';
    icon.textContent = m.label.replace(/[^A-Za-z0-9]/g, '').slice(0, 3) || (cat ? cat.badge : '');
    const name = document.createElement('span');
    name.className = 'tile-name';
    name.textContent = m.label;
    const note = document.createElement('span');
    note.className = 'tile-note';
    note.textContent = m.available ? (cat ? cat.label : '') : '敬请期待';
    open.append(icon, name, note);
    open.addEventListener('click', () => openModule(id));

    const star = document.createElement('button');
    star.type = 'button';
    star.className = 'tile-star';
    const fav = state.favourites.has(id);
    star.classList.toggle('on', fav);
    star.setAttribute('aria-pressed', String(fav));
    star.title = fav ? '取消收藏' : '收藏';
    star.textContent = fav ? '★' : '☆';
    star.hidden = !m.available;
    star.addEventListener('click', () => toggleFavourite(id));

    const bar = document.createElement('div');
    bar.className = 'tile-progress';
    bar.setAttribute('role', 'progressbar');
    bar.innerHTML = '<span class="fill"></span><span class="label"></span>';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'tile-cancel';
    cancel.title = '取消下载';
    cancel.textContent = '×';
    cancel.addEventListener('click', () => cancelDownload(id));
    bar.append(cancel);

    el.append(open, star, bar);
    el.classList.toggle('selected', state.selected === id);
    applyProgress(el, state.progress.get(id));
    return el;
  }

  function fill(container, list) {
    container.replaceChildren(...list.map(tile).filter(Boolean));
  }

  function applyProgress(el, percent) {
    const bar = el.querySelector('.tile-progress');
    const active = percent !== undefined;
    el.classList.toggle('downloading', active);
    bar.hidden = !active;
    if (!active) return;
    const shown = Math.max(0, Math.min(100, percent));
    bar.querySelector('.fill').style.width = shown + '%';
    bar.querySelector('.label').textContent = percent <= 1 ? '准备下载…' : '下载中 ' + shown.toFixed(1) + '%';
    bar.setAttribute('aria-valuenow', String(shown));
  }

  function refreshTiles(id) {
    document.querySelectorAll('.tile').forEach((el) => {
      if (id === undefined || el.dataset.id === id) {
        const fresh = tile(el.dataset.id);
        if (fresh) el.replaceWith(fresh);
      }
    });
  }

  // ---- views --------------------------------------------------------------

  function buildNavigation() {
    const nav = $('nav-categories');
    nav.replaceChildren();
    const views = $('category-views');
    views.replaceChildren();
    for (const key of state.categories) {
      const cat = categoryByKey.get(key);
      if (!cat) continue;
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'nav-item';
      item.dataset.view = key;
      const badge = document.createElement('span');
      badge.className = 'nav-badge';
      badge.style.background = cat.color;
      badge.textContent = cat.badge;
      const label = document.createElement('span');
      label.textContent = cat.label;
      item.append(badge, label);
      nav.append(item);

      const section = document.createElement('section');
      section.className = 'view';
      section.id = 'view-' + key;
      section.hidden = true;
      const h = document.createElement('h2');
      h.textContent = cat.label;
      const tiles = document.createElement('div');
      tiles.className = 'tiles';
      section.append(h, tiles);
      views.append(section);
      fill(tiles, CAT.modules.filter((m) => m[2] === key).map((m) => m[0]));
    }
    document.querySelectorAll('.nav-item').forEach((item) =>
      item.addEventListener('click', () => showView(item.dataset.view)));
  }

  // |restoring|: the hub shows again where a released page was; no opening
  // the user made.
  function showView(view, restoring) {
    state.view = view;
    document.querySelectorAll('.view').forEach((s) => { s.hidden = s.id !== 'view-' + view; });
    document.querySelectorAll('.nav-item').forEach((i) =>
      i.classList.toggle('active', i.dataset.view === view));
    // Opening the update list is what the statistics count (chupdate(1)).
    if (view === 'update' && !restoring) loadUpdates(1);
    // No list yet (the first request failed or is slow): ask again.
    if (view === 'templates' && !state.templatesListed) loadTemplates();
    $('content').scrollTop = 0;
    reportViewState();
  }

  // The hub keeps where the page is, so that a page it released while the
  // window sat in the tray comes back the same (restoreview).
  function reportViewState() {
    hub('chviewstate', state.view, Math.round($('content').scrollTop));
  }
  let scrollReport = 0;
  function wireScrollReport() {
    $('content').addEventListener('scroll', () => {
      clearTimeout(scrollReport);
      scrollReport = setTimeout(reportViewState, 150);
    }, { passive: true });
  }

  // Asks the hub for the template list; "pptmodulelist" or
  // "pptmodulelisterror" answers.
  function loadTemplates() {
    $('templates-empty').textContent = '模板加载中，请稍候…';
    $('templates-retry').hidden = true;
    hub('chclick', 'muban_list', '');
  }

  // Marks a module's tile in its category's view and brings it into sight.
  function selectModule(id) {
    state.selected = id;
    document.querySelectorAll('.tile').forEach((el) =>
      el.classList.toggle('selected', el.dataset.id === id));
    const tile = document.querySelector('.view:not([hidden]) .tile[data-id="' + CSS.escape(id) + '"]');
    if (tile) tile.scrollIntoView({ block: 'nearest' });
  }

  function renderLists() {
    fill($('recommended'), CAT.recommended);
    fill($('recent'), state.recent);
    $('recent-empty').hidden = state.recent.length > 0;
    const favs = CAT.modules.map((m) => m[0]).filter((id) => state.favourites.has(id));
    fill($('favourites'), favs);
    $('favourites-empty').hidden = favs.length > 0;
  }

  // ---- actions ------------------------------------------------------------

  async function openModule(id) {
    const result = await hub('chclick', id, state.recent.includes(id) ? 'recently' : '');
    if (result === 1) {
      // Not installed: the hub downloads it; progress arrives by chmdprogess.
      if (!state.progress.has(id)) state.progress.set(id, 0);
      refreshTiles(id);
    } else if (result === '') {
      state.recent = [id, ...state.recent.filter((r) => r !== id)].slice(0, 7);
      renderLists();
    }
  }

  async function toggleFavourite(id) {
    if (state.favourites.has(id)) {
      state.favourites.delete(id);
      await hub('chunfavclick', id);
    } else {
      state.favourites.add(id);
      await hub('chfavclick', id);
    }
    refreshTiles(id);
    renderLists();
  }

  async function cancelDownload(id) {
    await hub('chclick', id, 'cancel_download');
    state.progress.delete(id);
    refreshTiles(id);
  }

  async function loadUpdates(opened) {
    const rows = await hub('chupdate', opened ? 1 : 0);
    state.updates = Array.isArray(rows) ? rows : [];
    const body = $('update-rows');
    body.replaceChildren();
    for (const row of state.updates) {
      const tr = document.createElement('tr');
      const key = row.moudle_id || '';
      const label = row.name || (categoryByKey.get(key) || {}).label || key;
      for (const text of [label, row.cur_version, row.up_version, row.up_size, row.up_time,
                          row.up_content]) {
        const td = document.createElement('td');
        td.textContent = text || '';
        tr.append(td);
      }
      const td = document.createElement('td');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'primary small';
      button.textContent = '更新';
      button.addEventListener('click', async () => {
        const started = button.dataset.running === '1';
        await hub('chupclick', key, started ? 'cancel_download' : '');
        button.dataset.running = started ? '' : '1';
        button.textContent = started ? '更新' : '取消';
      });
      td.append(button);
      tr.append(td);
      tr.dataset.id = key;
      body.append(tr);
    }
    $('update-table').hidden = state.updates.length === 0;
    $('update-empty').hidden = state.updates.length > 0;
    const count = $('update-count');
    count.hidden = state.updates.length === 0;
    count.textContent = String(state.updates.length);
  }

  function setUser(userId) {
    state.user = userId;
    $('btn-login').hidden = !!userId;
    $('btn-logout').hidden = !userId;
    $('user-name').hidden = !userId;
    $('user-name').textContent = userId ? '用户 ' + userId : '';
  }

  function setMaximised(max) {
    state.maximised = max;
    $('btn-max').hidden = max;
    $('btn-restore').hidden = !max;
  }

  // ---- page functions the hub calls ----------------------------------------

  // A category shows its view; a module shows its category's view with the
  // module's tile selected.
  window.navlistchose = (key) => {
    if (categoryByKey.has(key)) {
      showView(key);
      return;
    }
    const module = CAT.modules.find((m) => m[0] === key);
    if (!module || !state.categories.includes(module[2])) return;
    showView(module[2]);
    selectModule(key);
  };
  window.showfankui = () => showView('feedback');
  // A page built anew after a release: the view and scroll offset the
  // released page reported last.
  let pendingRestore = null;
  window.restoreview = (view, scroll) => {
    if (document.body.dataset.ready !== '1') {
      pendingRestore = [view, scroll];
      return;
    }
    if (document.getElementById('view-' + view)) showView(view, true);
    $('content').scrollTop = Number(scroll) || 0;
    reportViewState();
  };
  window.winmax = () => setMaximised(true);
  window.winunmax = () => setMaximised(false);
  window.winwh = (width, height) => {
    document.body.classList.toggle('compact', Number(width) < 1100);
  };
  window.inituserinfolay = (details, userJson) => {
    let userId = '';
    try {
      const user = JSON.parse(userJson || '{}');
      userId = typeof user.userId === 'string' ? user.userId : '';
    } catch (e) {
      userId = '';
    }
    setUser(userId);
    if (userId) hub('chclick', 'login_finished', '');
  };
  window.chfavorite = (list) => {
    state.favourites = new Set(ids(list));
    refreshTiles();
    renderLists();
  };
  window.chrecently = (list) => {
    state.recent = ids(list);
    renderLists();
  };
  window.chmdprogess = (text) => {
    const s = String(text);
    const bar = s.lastIndexOf('|');
    if (bar < 0) return;
    const id = s.slice(0, bar);
    const percent = parseFloat(s.slice(bar + 1));
    if (Number.isNaN(percent)) return;
    if (percent >= 101) state.progress.delete(id);
    else state.progress.set(id, percent);
    refreshTiles(id);
    const row = document.querySelector('#update-rows tr[data-id="' + CSS.escape(id) + '"]');
    if (row && percent >= 101) loadUpdates();
  };
  window.updateclick = () => loadUpdates();
  window.setupnum = () => loadUpdates(0);
  // A template's card: cover, name and page count; a click asks the hub for
  // the detail (it signs the user in first when needed).
  function templateCard(t) {
    const card = document.createElement('button');
    card.type = 'button';
    card.className = 'template-card';
    card.dataset.id = String(t.id || '');
    const img = document.createElement('img');
    img.alt = '';
    if (typeof t.cover === 'string') img.src = t.cover;
    const name = document.createElement('span');
    name.className = 'template-name';
    name.textContent = String(t.name || '');
    const num = document.createElement('span');
    num.className = 'tile-note';
    num.textContent = t.num ? t.num + ' 页' : '';
    card.append(img, name, num);
    card.addEventListener('click', () => hub('chclick', 'muban', String(t.id || '')));
    return card;
  }

  function showTemplateGrid() {
    $('template-detail').hidden = true;
    $('templates').hidden = false;
    $('templates-empty').hidden = $('templates').children.length > 0;
  }

  window.pptmodulelist = (json) => {
    let list = [];
    try { list = JSON.parse(json); } catch (e) { list = []; }
    const grid = $('templates');
    grid.replaceChildren(...(Array.isArray(list) ? list : []).map(templateCard));
    state.templatesListed = true;
    $('templates-empty').textContent = '暂无模板';
    $('templates-retry').hidden = true;
    if ($('template-detail').hidden) showTemplateGrid();
  };
  window.pptmodulelisterror = () => {
    if (state.templatesListed) return;  // an earlier list stays
    $('templates-empty').textContent = '模板加载失败，请检查网络后重试';
    $('templates-retry').hidden = false;
  };
  window.pptmoduleinfo = (json) => {
    let info = {};
    try { info = JSON.parse(json) || {}; } catch (e) { info = {}; }
    const box = $('template-detail');
    box.replaceChildren();
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'secondary small template-back';
    back.textContent = '返回模板列表';
    back.addEventListener('click', showTemplateGrid);
    const title = document.createElement('h3');
    title.textContent = String(info.name || '');
    const meta = document.createElement('p');
    meta.className = 'tile-note';
    meta.textContent = info.num ? '共 ' + info.num + ' 页' : '';
    box.append(back, title, meta);
    if (info.code) {
      const code = document.createElement('p');
      code.textContent = '提取码：' + info.code + ' ';
      const copy = document.createElement('button');
      copy.type = 'button';
      copy.className = 'secondary small';
      copy.textContent = '复制';
      copy.addEventListener('click', () => copyText(String(info.code)));
      code.append(copy);
      box.append(code);
    }
    // The hub opens only web links with the system's handler.
    if (typeof info.downloadurl === 'string' && /^https?:\/\//i.test(info.downloadurl)) {
      const get = document.createElement('button');
      get.type = 'button';
      get.className = 'primary template-download';
      get.textContent = '下载模板';
      get.dataset.url = info.downloadurl;
      // The hub saves the file and reports through templatedownload().
      const state = document.createElement('p');
      state.className = 'tile-note template-download-state';
      state.setAttribute('role', 'status');
      const bar = document.createElement('progress');
      bar.className = 'template-download-progress';
      bar.max = 1;
      bar.hidden = true;
      get.addEventListener('click', () => {
        get.disabled = true;
        state.textContent = '正在下载…';
        bar.hidden = false;
        bar.removeAttribute('value');
        hub('jsCallCpp', info.downloadurl, 0);
      });
      box.append(get, bar, state);
    }
    const pictures = document.createElement('div');
    pictures.className = 'template-pictures';
    for (const src of Array.isArray(info.images) ? info.images : []) {
      if (typeof src !== 'string' || !src) continue;
      const img = document.createElement('img');
      img.alt = '';
      img.src = src;
      pictures.append(img);
    }
    box.append(pictures);
    const recommends = Array.isArray(info.recommends) ? info.recommends : [];
    if (recommends.length) {
      const heading = document.createElement('h4');
      heading.textContent = '相关模板';
      const grid = document.createElement('div');
      grid.className = 'template-grid template-related';
      grid.append(...recommends.map(templateCard));
      box.append(heading, grid);
    }
    $('templates').hidden = true;
    $('templates-empty').hidden = true;
    box.hidden = false;
    showView('templates');
  };

  // A template's file, as the hub fetches it: {url, state: "progress" |
  // "done" | "failed", received, total, file, error}.
  window.templatedownload = (json) => {
    let v = {};
    try { v = JSON.parse(json) || {}; } catch (e) { return; }
    const get = [...document.querySelectorAll('#template-detail .template-download')]
      .find((b) => b.dataset.url === v.url);
    if (!get) return;
    const bar = get.nextElementSibling;
    const state = bar.nextElementSibling;
    if (v.state === 'progress') {
      get.disabled = true;
      bar.hidden = false;
      if (v.total > 0) {
        bar.value = Math.min(1, v.received / v.total);
        state.textContent = '正在下载… ' + Math.floor(100 * bar.value) + '%';
      } else {
        state.textContent = '正在下载…';
      }
    } else if (v.state === 'done') {
      get.disabled = false;
      bar.value = 1;
      state.textContent = '已下载到 ' + String(v.file || '');
    } else {
      get.disabled = false;
      bar.hidden = true;
      get.textContent = '重新下载';
      state.textContent = '下载失败：' + String(v.error || '未知原因');
    }
  };

  function copyText(text) {
    // The page copies by itself too (the click is a user gesture).
    const area = document.createElement('textarea');
    area.value = text;
    document.body.append(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* the hub copies */ }
    area.remove();
    hub('chclick', 'copy', text);
  }

  // ---- title bar and forms -------------------------------------------------

  function wireTitleBar() {
    const bar = $('titlebar');
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.target.closest('button')) return;
      hub('OnMouseDrag');
    });
    bar.addEventListener('dblclick', (e) => {
      if (e.target.closest('button')) return;
      hub('chclick', state.maximised ? 'main_restore' : 'main_max', '');
    });
    $('btn-min').addEventListener('click', () => hub('chclick', 'main_min', ''));
    $('btn-max').addEventListener('click', () => hub('chclick', 'main_max', ''));
    $('btn-restore').addEventListener('click', () => hub('chclick', 'main_restore', ''));
    $('btn-close').addEventListener('click', () => hub('chclick', 'main_close', ''));
    $('btn-login').addEventListener('click', () => hub('chclick', 'main_login', ''));
    $('btn-logout').addEventListener('click', () => hub('chclick', 'main_logout', ''));
    $('btn-feedback').addEventListener('click', () => showView('feedback'));
    $('btn-update').addEventListener('click', () => showView('update'));
    $('templates-retry').addEventListener('click', loadTemplates);
  }

  // The feedback form: the hub keeps the chosen pictures (at most three,
  // "getuploadimgs" hands over the whole list) and posts the form; once the
  // post has ended it calls "fankuiresult" with 1 (sent) or 0 (not sent:
  // the form stays as it was, to be sent again).
  const MAX_PICTURES = 3;
  let feedbackOutcome = null;  // resolves the submission waiting for "fankuiresult"

  window.fankuiresult = (ok) => {
    const done = feedbackOutcome;
    feedbackOutcome = null;
    if (done) done(Number(ok) === 1);
  };

  function pictureName(path) {
    const s = String(path);
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }

  function feedbackPictures() {
    return Array.from(document.querySelectorAll('#feedback-images li')).map((li) => li.dataset.path);
  }

  function updatePictureButton() {
    $('feedback-add').hidden = feedbackPictures().length >= MAX_PICTURES;
  }

  function pictureItem(path) {
    const li = document.createElement('li');
    li.className = 'picture';
    li.dataset.path = path;
    li.title = path;
    const img = document.createElement('img');
    img.alt = pictureName(path);
    hub('chuploadthumb', path).then((url) => {
      if (typeof url === 'string' && url.startsWith('data:image/')) img.src = url;
      else li.classList.add('no-thumb');
    });
    const name = document.createElement('span');
    name.className = 'picture-name';
    name.textContent = pictureName(path);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'picture-remove';
    remove.title = '删除图片';
    remove.setAttribute('aria-label', '删除图片 ' + pictureName(path));
    remove.textContent = '×';
    remove.addEventListener('click', () => {
      hub('chuploaddel', path);
      li.remove();
      updatePictureButton();
    });
    li.append(img, name, remove);
    return li;
  }

  window.getuploadimgs = (list) => {
    const paths = Array.isArray(list) ? list.filter((p) => typeof p === 'string' && p) : [];
    const box = $('feedback-images');
    const kept = new Map(Array.from(box.children).map((li) => [li.dataset.path, li]));
    box.replaceChildren(...paths.slice(0, MAX_PICTURES).map((p) => kept.get(p) || pictureItem(p)));
    $('feedback-done').hidden = true;
    updatePictureButton();
  };

  function wireFeedback() {
    $('feedback-add').addEventListener('click', () => hub('chuploadwidget'));
    $('feedback-service').addEventListener('click', () => hub('chclick', 'gotoqq', ''));
    for (const id of ['feedback-text', 'feedback-phone'])
      $(id).addEventListener('input', () => { $('feedback-done').hidden = true; });
    $('feedback-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const text = $('feedback-text').value.trim();
      if (!text || feedbackOutcome) return;
      $('feedback-send').disabled = true;
      $('feedback-done').hidden = true;
      $('feedback-failed').hidden = true;
      const outcome = new Promise((resolve) => { feedbackOutcome = resolve; });
      await hub('chfankuisubmit', text, feedbackPictures(), $('feedback-phone').value);
      hub('chclick', 'fankui_submit', '');
      const sent = await outcome;
      $('feedback-send').disabled = false;
      if (!sent) {
        $('feedback-failed').hidden = false;
        return;
      }
      // The hub emptied its list; the form starts afresh.
      $('feedback-text').value = '';
      $('feedback-phone').value = '';
      $('feedback-images').replaceChildren();
      updatePictureButton();
      $('feedback-done').hidden = false;
    });
  }

  // The page's version file holds the bare version text (the hub's version
  // check reads it whole), so the page reads it as text too.
  async function showPageVersion() {
    try {
      const response = await fetch('style/js/ver.js', { cache: 'no-store' });
      const text = response.ok ? (await response.text()).trim() : '';
      if (/^\d+(\.\d+){0,3}$/.test(text)) $('page-version').textContent = text;
    } catch (e) {
      // No version shown; the page works on.
    }
  }

  async function start() {
    wireTitleBar();
    wireFeedback();
    wireScrollReport();
    const shown = ids(await hub('initshowmoudle'));
    // The hub lists the categories last first.
    if (shown.length) state.categories = shown.slice().reverse().filter((k) => categoryByKey.has(k));
    buildNavigation();
    state.favourites = new Set(ids(await hub('chfavorite', 0)));
    state.recent = ids(await hub('chrecently'));
    const version = await hub('clientversion');
    if (version && version.version) $('client-version').textContent = version.version;
    showPageVersion();
    renderLists();
    refreshTiles();
    showView(state.view);
    loadUpdates(0);
    document.body.dataset.ready = '1';
    if (pendingRestore) window.restoreview(...pendingRestore);
  }

  document.addEventListener('DOMContentLoaded', start);
})();
