// Placeholder page: shows the product name and marks itself ready once the
// host's page interface is present.
const app = document.getElementById('app');
if (app) {
  app.dataset.ready = String(typeof window.__PARLEVO__ === 'object');
}
