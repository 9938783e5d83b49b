import { render } from 'preact';
import './styles/page.css';
import { serviceOrigin } from './settings';
import { Steps } from './steps/steps';
import { createWizard } from './wizard/actions';
import { createDesktopAdapter } from './wizard/host_adapter';

const wizard = createWizard(createDesktopAdapter(window.__PARLEVO__, serviceOrigin));
const mount = document.getElementById('wizard');
if (mount) render(<Steps {...wizard} />, mount);
