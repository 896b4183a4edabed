// Version of the hub's page; compared with the cloud document's page version.
window.TOVU_PAGE_VERSION = '1.0.0.1';
