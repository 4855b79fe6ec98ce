// The A/B screen: the decision's next question, side by side.
import { Placeholder } from '../../views/Placeholder';

export const Ab = () => <Placeholder name="ab" title="A/B" />;
